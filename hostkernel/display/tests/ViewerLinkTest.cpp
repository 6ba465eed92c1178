/*
 * Runs the host's display and the viewer's end of its link in one process, so a test can act on
 * one side and look at the other. What a TestViewer sends passes through the link and the handlers
 * into the display's key and mouse rings. In the other direction, refreshing the display after a
 * change yields a damage message on the viewer's socket. The installed display and the pending
 * soft reset are reached through global functions, so the fixture sets the display up completely
 * before it creates the link.
 */
#include "hostkernel/display/ViewerLink.h"
#include "hostkernel/display/HostDisplay.h"
#include "hostkernel/display/ViewerProtocol.h"
#include "hostkernel/display/tests/TestViewer.h"
#include "hostkernel/machine/MachineFlags.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HostKernel;

namespace {

struct LinkFixture : testing::Test {
    void SetUp() override
    {
        display.reset(HostDisplay::create("Korvane test"));
        ASSERT_TRUE(display);
        ASSERT_TRUE(display->requestMode(0));
        // The handlers capture nothing and find the display through installed() when an event
        // comes, so install() has to run before a viewer can connect.
        display->setHandlers([](HostCall::KeyEvent const& e) { HostDisplay::installed()->keyRing().put(&e); },
                             [](HostCall::MouseEvent const& e) { HostDisplay::installed()->mouseRing().put(&e); },
                             w32RequestSoftReset);
        display->install();
        std::string error;
        link.reset(ViewerLink::create(*display, error));
        ASSERT_TRUE(link) << error;
    }
    void TearDown() override
    {
        // The link was created over *display, so it ends before the display does.
        link.reset();
        display.reset();
    }
    // Declared before the link, so that implicit destruction, which runs in reverse order, would
    // also end the link first.
    std::unique_ptr<HostDisplay> display;
    std::unique_ptr<ViewerLink> link;
};

}

TEST_F(LinkFixture, TheSocketIsPrivateAndAViewerGetsTheVideoMemory)
{
    struct stat status;
    ASSERT_EQ(stat(link->socketPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::string const directory = link->socketPath().substr(0, link->socketPath().rfind('/'));
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    void* address = nullptr;
    uint32_t pitch = 0;
    ASSERT_TRUE(display->lockVideo(&address, &pitch));
    static_cast<uint32_t*>(address)[2 * 640 + 3] = 0x00123456;
    display->unlockVideo(nullptr);

    TestViewer viewer(link->socketPath());
    ASSERT_TRUE(viewer.connected);
    link->waitForViewer();
    ASSERT_EQ(viewer.helloBytes, ssize_t(sizeof viewer.hello));
    EXPECT_EQ(viewer.hello.type, ViewerProtocol::helloType);
    EXPECT_EQ(viewer.hello.width, 640u);
    EXPECT_EQ(viewer.hello.height, 480u);
    EXPECT_EQ(viewer.hello.pitch, 2560u);
    EXPECT_STREQ(viewer.hello.title, "Korvane test");
    ASSERT_GE(viewer.memory, 0);
    void* shared = mmap(nullptr, viewer.hello.memoryBytes, PROT_READ, MAP_SHARED, viewer.memory, 0);
    ASSERT_NE(shared, MAP_FAILED);
    EXPECT_EQ(static_cast<uint32_t*>(shared)[2 * 640 + 3], 0x00123456u);
    munmap(shared, viewer.hello.memoryBytes);

    // Changes after the hello arrive as a damage message.
    ASSERT_TRUE(display->lockVideo(&address, &pitch));
    // The host's rectangle includes its last column and line, while the message's right and bottom
    // lie one past them: 3, 2, 3, 2 is a single pixel and arrives as 3, 2, 4, 3.
    HostCall::VideoRect const changed = { 3, 2, 3, 2 };
    display->unlockVideo(&changed);
    display->refresh();
    ViewerProtocol::Damage damage = {};
    // The socket keeps message boundaries, so one recv takes one whole message and its result also
    // checks the length.
    ASSERT_EQ(recv(viewer.fd, &damage, sizeof damage, 0), ssize_t(sizeof damage));
    EXPECT_EQ(damage.type, ViewerProtocol::damageType);
    EXPECT_EQ(damage.left, 3u);
    EXPECT_EQ(damage.top, 2u);
    EXPECT_EQ(damage.right, 4u);
    EXPECT_EQ(damage.bottom, 3u);
}

TEST_F(LinkFixture, KeysAndPointerReachTheRings)
{
    TestViewer viewer(link->socketPath());
    ASSERT_TRUE(viewer.connected);
    ASSERT_TRUE(
        viewer.send(ViewerProtocol::Key { ViewerProtocol::keyType, 43, HostCall::keyModifier::capsLock, 'A', 1 }));
    ASSERT_TRUE(
        viewer.send(ViewerProtocol::Pointer { ViewerProtocol::pointerType, 330, 200, HostCall::mouseButton::middle }));
    HostCall::KeyEvent key = {};
    // A successful send() only means that the socket took the message, so the test relies on
    // take() waiting until the link has delivered it.
    display->keyRing().take(&key);
    EXPECT_EQ(key.code, 43u);
    EXPECT_EQ(key.modifiers, HostCall::keyModifier::capsLock);
    EXPECT_EQ(key.character, 'A');
    EXPECT_EQ(key.pressed, 1);
    HostCall::MouseEvent mouse = {};
    display->mouseRing().take(&mouse);
    // The pointer message holds a position, the ring holds movement. From the start at (320, 240)
    // to (330, 200) that is 10 and -40.
    EXPECT_EQ(mouse.dx, 10);
    EXPECT_EQ(mouse.dy, -40);
    EXPECT_EQ(mouse.buttons, HostCall::mouseButton::middle);

    // Closing the window twice asks for one soft reset.
    takeSoftReset();
    ASSERT_TRUE(viewer.send(ViewerProtocol::Close { ViewerProtocol::closeType }));
    ASSERT_TRUE(viewer.send(ViewerProtocol::Close { ViewerProtocol::closeType }));
    // Messages on one connection keep their order, so once this key comes out of the ring both
    // closes have been handled.
    ASSERT_TRUE(viewer.send(ViewerProtocol::Key { ViewerProtocol::keyType, 2, 0, 0, 0 }));
    display->keyRing().take(&key); // the messages before it are handled
    EXPECT_EQ(key.code, 2u);
    EXPECT_EQ(takeSoftReset(), 1u);
    EXPECT_EQ(takeSoftReset(), 0u);
}

TEST_F(LinkFixture, AMalformedMessageClosesOnlyItsConnection)
{
    struct Bad {
        char const* what;
        std::vector<uint8_t> bytes;
    };
    // A valid key; several of the malformed messages below are this one with a single thing
    // changed.
    ViewerProtocol::Key key = { ViewerProtocol::keyType, 1, 0, 0, 1 };
    std::vector<uint8_t> keyBytes(reinterpret_cast<uint8_t*>(&key), reinterpret_cast<uint8_t*>(&key) + sizeof key);
    std::vector<Bad> bads = {
        { "short key", std::vector<uint8_t>(keyBytes.begin(), keyBytes.end() - 1) },
        { "long key", keyBytes },
        { "unknown type", { 99, 0, 0, 0 } },
        { "three bytes", { 16, 0, 0 } },
        { "host message", { 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "character above a byte", keyBytes },
        { "oversized", std::vector<uint8_t>(4096, 16) },
    };
    bads[1].bytes.push_back(0);
    // Bytes 12 to 15 are the character, after three fields of 4 bytes. With the low byte first,
    // 0x00 0x01 makes it 256, one more than a byte holds.
    bads[5].bytes[12] = 0x00;
    bads[5].bytes[13] = 0x01;
    // Each message gets a connection of its own, since the host is expected to end it.
    for (Bad const& bad : bads) {
        TestViewer viewer(link->socketPath());
        ASSERT_TRUE(viewer.connected) << bad.what;
        ASSERT_EQ(send(viewer.fd, bad.bytes.data(), bad.bytes.size(), MSG_NOSIGNAL), ssize_t(bad.bytes.size()));
        EXPECT_TRUE(viewer.closedByHost()) << bad.what;
    }
    // The host still serves the next viewer and took nothing from the bad ones.
    TestViewer viewer(link->socketPath());
    ASSERT_TRUE(viewer.connected);
    ASSERT_TRUE(viewer.send(key));
    HostCall::KeyEvent got = {};
    display->keyRing().take(&got);
    EXPECT_EQ(got.code, 1u);
    // The malformed keys carry code 1 as well, so the code alone cannot tell them from the valid
    // one; the ring must also be empty.
    EXPECT_EQ(display->keyRing().unread(), 0u);
}
