// The graphics server in the booted system: started from the project's own
// "autostart.ini" with its "display.ini", it brings up "fb32.drv" and serves
// gfxcheck.exe, whose views end on the host's screen. The video memory, dumped to
// PNG, must equal the screen ImageMagick draws from the same description.
#include "gfxserver/server/tests/integration/GfxBootShared.h"
#include "hostkernel/display/tests/TestViewer.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace GfxBoot;
using namespace IntegrationResult;

namespace {

// Applies to each wait on its own, not to the test as a whole.
constexpr int timeLimitSeconds = 120;

}

TEST(GfxServerBoot, AClientsViewsReachTheScreen)
{
    // The process id keeps the files of test runs at the same time apart.
    std::string const base = TestKit::temporaryDirectory() + "/gfxserver-boot-" + std::to_string(getpid());
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    std::string const rawPath = base + ".bgra";
    std::string const shownPath = base + "-shown.png";
    std::string const expectedPath = base + "-expected.png";
    std::string error;
    ASSERT_TRUE(writePacket(packetPath, error)) << error;

    std::vector<uint8_t> frame;
    std::string socket;
    unsigned passed = 0, failed = 0;
    {
        HostProgram host(KORVANE_CHOICE, { "--packet", packetPath, "--log", logPath, "--viewer", "run" });
        // The host's log names the viewer socket once it exists. The wait can also end by its time
        // limit, so the path is read again and checked.
        host.waitUntil([&] { return !DisplayBoot::socketPath(readText(logPath)).empty(); }, timeLimitSeconds);
        socket = DisplayBoot::socketPath(readText(logPath));
        ASSERT_FALSE(socket.empty()) << readText(logPath);
        TestViewer viewer(socket);
        ASSERT_TRUE(viewer.connected) << socket;
        ASSERT_GE(viewer.memory, 0);
        ASSERT_EQ(viewer.hello.width, width);
        ASSERT_EQ(viewer.hello.height, height);
        // gfxcheck.exe reports its closing line after its last drawing, so the frame is fetched
        // only then; an earlier one could show a half-drawn screen.
        host.waitUntil([&] { return closingLine(readText(logPath), passed, failed); }, timeLimitSeconds);
        frame = viewer.frame(width, height);
        ASSERT_FALSE(frame.empty());
    }
    std::string const log = readText(logPath);
    bool const closed = closingLine(log, passed, failed);
    // The raw dump has no header, which is why convert is told the size, the depth and the channel
    // order.
    std::ofstream(rawPath, std::ios::binary).write(reinterpret_cast<char const*>(frame.data()), long(frame.size()));
    std::string const size = std::to_string(width) + "x" + std::to_string(height);
    int const dumped = std::system(("convert -size " + size + " -depth 8 bgra:" + TestKit::shellQuote(rawPath)
                                    + " -alpha off png:" + TestKit::shellQuote(shownPath))
                                       .c_str());
    // Both pictures are read back from PNG as plain red, green, blue bytes, so they can be
    // compared byte by byte.
    std::vector<uint8_t> const shown = DisplayBoot::commandOutput("convert " + TestKit::shellQuote(shownPath)
                                                                  + " -depth 8 rgb:-");
    std::vector<uint8_t> const expected = expectedRgb(expectedPath);
    std::string const difference = DisplayBoot::firstDifference(shown, expected);
    bool const keep = std::getenv("KORVANE_KEEP_SCREENS") != nullptr;
    // Files go before the final assertions, since a failing ASSERT returns at once and would leave
    // them behind.
    for (std::string const& path : { packetPath, logPath, rawPath })
        unlink(path.c_str());
    if (!keep) {
        unlink(shownPath.c_str());
        unlink(expectedPath.c_str());
    }
    std::filesystem::remove_all(std::filesystem::path(socket).parent_path());

    // Comes first because the counts mean nothing without a closing line.
    ASSERT_TRUE(closed) << "gfxcheck did not close within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n"
                        << log;
    std::printf("%u passed, %u failed (gfxcheck in the host)\n", passed, failed);
    EXPECT_EQ(failed, 0u) << log;
    // gfxcheck.exe makes 22 checks in its main function and 2 in makeImage(), one for each bitmap.
    // Fewer than 24 means it stopped early, even if none failed; adjust this when checks are added
    // or removed.
    EXPECT_GE(passed, 24u) << log;
    EXPECT_EQ(dumped, 0);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(difference, "") << "screens kept with KORVANE_KEEP_SCREENS=1 as " << shownPath << " and " << expectedPath;
}
