// videocheck.exe draws and reads input inside the booted system, with the test as
// its viewer: the video memory the host hands out, dumped to PNG with ImageMagick,
// holds the drawing, the keys and pointer the test sends reach the program as
// the records it prints, and the window's close reaches it.
#include "hostkernel/display/tests/TestViewer.h"
#include "hostkernel/display/tests/boot/DisplayBootShared.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "platform/hostcall/HostCall.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace DisplayBoot;
using namespace IntegrationResult;

namespace {

// Applies to each wait below, not to the whole test.
constexpr int timeLimitSeconds = 120;

}

TEST(DisplayBoot, AProgramDrawsIntoTheVideoMemoryAndReadsKeysAndPointer)
{
    // The process id keeps the files of test runs at the same time apart.
    std::string const base = TestKit::temporaryDirectory() + "/display-boot-" + std::to_string(getpid());
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    std::string const rawPath = base + ".bgra";
    std::string const pngPath = base + ".png";
    std::string error;
    ASSERT_TRUE(writePacket(packetPath, error)) << error;
    // No desktop (HostProgram keeps it from choice): nothing but the test shows the screen.

    std::vector<uint8_t> frame;
    std::string socket;
    unsigned passed = 0, failed = 0;
    {
        // The viewer and the host live only in this block; the log is read for the last time after
        // both are gone.
        HostProgram host(KORVANE_CHOICE, { "--packet", packetPath, "--log", logPath, "--viewer", "run" });
        // socketPath() stays empty until the line's end is in the log, so a half-written path is
        // not used.
        host.waitUntil([&] { return !socketPath(readText(logPath)).empty(); }, timeLimitSeconds);
        socket = socketPath(readText(logPath));
        ASSERT_FALSE(socket.empty()) << readText(logPath);
        TestViewer viewer(socket);
        ASSERT_TRUE(viewer.connected) << socket;
        ASSERT_GE(viewer.memory, 0);
        EXPECT_EQ(viewer.hello.width, VideoCheck::width);
        EXPECT_EQ(viewer.hello.height, VideoCheck::height);
        ASSERT_GE(viewer.hello.memoryBytes, viewer.hello.pitch * VideoCheck::height);
        // The closing line ends the wait too, so a program that gives up before drawing does not
        // use up the whole limit.
        host.waitUntil([&] { return drawn(readText(logPath)) || closingLine(readText(logPath), passed, failed); },
                       timeLimitSeconds);
        // The program prints "drawn" after its second unlock, so the memory holds both the pattern
        // and the square by now.
        frame = viewer.frame(VideoCheck::width, VideoCheck::height);
        ASSERT_FALSE(frame.empty());

        using namespace ViewerProtocol;
        // The release of Escape (code 1) has to come last, because the program stops reading keys
        // there.
        for (Key const& key :
             { Key { keyType, 43, 0, 'a', 1 }, Key { keyType, 43, 0, 0, 0 },
               Key { keyType, 1, HostCall::keyModifier::numLock, 27, 1 }, Key { keyType, 1, 0, 0, 0 } })
            EXPECT_TRUE(viewer.send(key));
        // From the start at (320, 240) the first position gives -220 and -180, the second no
        // movement but a pressed button, the third 1 and -2 with the button released, which ends
        // the program's mouse loop.
        for (Pointer const& pointer : { Pointer { pointerType, 100, 60, 0 }, Pointer { pointerType, 100, 60, 1 },
                                        Pointer { pointerType, 101, 58, 0 } })
            EXPECT_TRUE(viewer.send(pointer));
        // May arrive while the program is still reading events; it looks for the close only after
        // them.
        EXPECT_TRUE(viewer.send(Close { closeType }));
        host.waitUntil([&] { return closingLine(readText(logPath), passed, failed); }, timeLimitSeconds);
    }
    std::string const log = readText(logPath);
    bool const closed = closingLine(log, passed, failed);
    std::ofstream(rawPath, std::ios::binary).write(reinterpret_cast<char const*>(frame.data()), long(frame.size()));
    std::string const size = std::to_string(VideoCheck::width) + "x" + std::to_string(VideoCheck::height);
    // A pixel 0x00RRGGBB lies in memory as blue, green, red and a zero byte, hence bgra. Alpha is
    // switched off because that zero would otherwise mean fully transparent.
    int const dumped = std::system(("convert -size " + size + " -depth 8 bgra:" + TestKit::shellQuote(rawPath)
                                    + " -alpha off png:" + TestKit::shellQuote(pngPath))
                                       .c_str());
    std::vector<uint8_t> const shown = commandOutput("convert " + TestKit::shellQuote(pngPath) + " -depth 8 rgb:-");
    // The checks below need only what is already in memory, so the files go first and a failed
    // check does not leave them behind.
    for (std::string const& path : { packetPath, logPath, rawPath, pngPath })
        unlink(path.c_str());
    std::filesystem::remove_all(std::filesystem::path(socket).parent_path());

    ASSERT_TRUE(closed) << "the program did not close within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n"
                        << log;
    EXPECT_EQ(failed, 0u) << log;
    EXPECT_EQ(dumped, 0);
    EXPECT_EQ(firstDifference(shown, expectedRgb()), "");
    EXPECT_EQ(programLines(log, "key "),
              (std::vector<std::string> { "key 43 0 97 1", "key 43 0 0 0", "key 1 1024 27 1", "key 1 0 0 0" }));
    EXPECT_EQ(programLines(log, "mouse "),
              (std::vector<std::string> { "mouse -220 -180 0", "mouse 0 0 1", "mouse 1 -2 0" }));
}
