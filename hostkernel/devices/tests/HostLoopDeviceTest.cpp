// The host drives on real block devices: loop devices over image files. Needs the
// super-user and a working losetup; skipped otherwise.
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostDrives.h"
#include "hostkernel/devices/LinuxSysfs.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "testsupport/ShellCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace HostKernel;
using namespace HostDeviceTest;

namespace {

std::string info(void* drive, uint32_t index)
{
    char buffer[256] = {};
    w32DriveGetInfo(drive, index, buffer, sizeof buffer);
    return buffer;
}

bool logged(char const* text)
{
    for (std::string const& line : loggedLines()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

struct DriveCloser {
    void operator()(void* drive) const { w32DriveClose(drive); }
};
// A host drive open for the case, closed when it goes, whatever the outcome.
using OpenDrive = std::unique_ptr<void, DriveCloser>;

class HostLoopDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        captureLog();
        clearLog();
        if (geteuid() != 0)
            GTEST_SKIP() << "loop devices need the super-user";
        ASSERT_TRUE(scratch.made());
        image = scratch.path("backing.img");
        content = makeImage(image, 8 << 20);
        loop = std::make_unique<LoopDevice>(image);
        device = loop->path();
        if (device.empty())
            GTEST_SKIP() << "losetup does not work here";
    }

    void TearDown() override
    {
        HostDeviceCatalog::instance().reset();
        EXPECT_EQ(openDriveCount(), 0u);
    }

    bool unmount() { return mounted.unmount(); }

    // Makes a file system on the device (ext2 or FAT, whichever this kernel mounts)
    // and mounts it; false when neither works here.
    bool mountDevice()
    {
        std::string const point = scratch.path("mounted");
        makeDirectory(point);
        for (char const* format : { "mkfs.ext2 -q -F ", "mkfs.fat -n HOSTTEST " }) {
            if (run(format + device + " >/dev/null 2>&1") == 0 && mounted.mount(device, point))
                return true;
        }
        return false;
    }

    // Declared in the order they are made: they go in the reverse one, the mount
    // before the loop device below it, the loop device before its image.
    ScratchDirectory scratch;
    std::unique_ptr<LoopDevice> loop;
    Mount mounted;
    std::string image;
    std::vector<uint8_t> content;
    std::string device;
};

}

TEST_F(HostLoopDeviceTest, AGivenDeviceIsReadAndWrittenAndCmpAgrees)
{
    HostDeviceCatalog::instance().configure({ device }, {}, false);
    OpenDrive opened(w32DriveOpen(0));
    void* const drive = opened.get();
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(w32DriveBlockSize(drive), 512u);
    EXPECT_EQ(w32DriveBlockCount(drive), 16384u);
    EXPECT_EQ(info(drive, 10), "readwrite");

    std::vector<uint8_t> buffer(1000 * 512 + 8);
    EXPECT_EQ(w32DriveRead(drive, 2000, 1000, buffer.data() + 8), 1000u); // not aligned: through the bounce buffer
    EXPECT_EQ(memcmp(buffer.data() + 8, content.data() + 2000 * 512, 1000 * 512), 0);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = uint8_t(i * 29 + 5);
    EXPECT_EQ(w32DriveWrite(drive, 100, 1000, buffer.data() + 8), 1000u);
    memcpy(content.data() + 100 * 512, buffer.data() + 8, 1000 * 512);

    // While the drive holds the device for writing nobody else can have it alone.
    int const other = open(device.c_str(), O_RDONLY | O_EXCL);
    EXPECT_LT(other, 0);
    if (other >= 0)
        close(other);
    EXPECT_EQ(w32DriveUpdate(drive), 0u); // a loop device without partition scanning keeps no table to re-read
    opened.reset();

    std::string const expected = scratch.path("expected.img");
    writeFile(expected, content);
    run("sync");
    EXPECT_EQ(run("cmp -s " + TestKit::shellQuote(expected) + " " + TestKit::shellQuote(image)), 0);
}

TEST_F(HostLoopDeviceTest, ADeviceWithAMountedFileSystemIsNeverWritten)
{
    if (!mountDevice())
        GTEST_SKIP() << "no file system can be made and mounted here";

    HostDeviceCatalog::instance().configure({ device }, {}, false);
    OpenDrive opened(w32DriveOpen(0));
    void* const drive = opened.get();
    ASSERT_NE(drive, nullptr);
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(w32DriveRead(drive, 0, 8, buffer.data()), 8u);
    std::fill(buffer.begin(), buffer.end(), 0x5A);
    EXPECT_EQ(w32DriveWrite(drive, 0, 8, buffer.data()), 0u);
    EXPECT_EQ(w32DriveSetLock(drive, 1), 0u);
    EXPECT_TRUE(logged("is not written"));
    opened.reset();
    ASSERT_TRUE(unmount());
    // The file system may have written its own blocks; none of ours arrived.
    std::vector<uint8_t> const after = readFile(image);
    for (size_t block = 0; block < 8; ++block)
        EXPECT_NE(memcmp(after.data() + block * 512, buffer.data(), 512), 0) << block;
}

TEST_F(HostLoopDeviceTest, AnImageFileUnderAMountedLoopDeviceIsNeverWritten)
{
    if (!mountDevice())
        GTEST_SKIP() << "no file system can be made and mounted here";
    std::vector<uint8_t> const before = readFile(image);

    HostDeviceCatalog::instance().configure({ image }, {}, false);
    OpenDrive opened(w32DriveOpen(0));
    void* const drive = opened.get();
    ASSERT_NE(drive, nullptr);
    std::vector<uint8_t> buffer(4096, 0x5A);
    EXPECT_EQ(w32DriveWrite(drive, 0, 8, buffer.data()), 0u);
    EXPECT_EQ(w32DriveSetLock(drive, 1), 0u);
    EXPECT_TRUE(logged("a loop device over it is mounted or in use"));
    EXPECT_EQ(readFile(image), before);

    // Unmounted, the file is the user's to write again.
    ASSERT_TRUE(unmount());
    EXPECT_EQ(w32DriveWrite(drive, 0, 8, buffer.data()), 8u);
    opened.reset();
}

TEST_F(HostLoopDeviceTest, DiscoveryOffersTheDeviceForReadingAndLeavesTheRootDiskOut)
{
    HostDeviceCatalog::instance().configure({}, {}, true);
    std::string const name = device.substr(device.find_last_of('/') + 1);
    std::set<std::string> const rootDisks = LinuxSysfs().rootDisks();
    OpenDrive opened;
    for (int32_t n = 0; n < 256; ++n) {
        void* drive = w32DriveOpen(n);
        if (!drive)
            continue;
        std::string const product = info(drive, 0);
        EXPECT_EQ(rootDisks.count(product), 0u) << product;
        if (product == name && !opened)
            opened.reset(drive);
        else
            w32DriveClose(drive);
    }
    void* const found = opened.get();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(info(found, 10), "readonly");
    EXPECT_EQ(w32DriveBlockCount(found), 16384u);
    std::vector<uint8_t> buffer(512);
    EXPECT_EQ(w32DriveRead(found, 5, 1, buffer.data()), 1u);
    EXPECT_EQ(memcmp(buffer.data(), content.data() + 5 * 512, 512), 0);
    EXPECT_EQ(w32DriveWrite(found, 5, 1, buffer.data()), 0u);
    opened.reset();
}
