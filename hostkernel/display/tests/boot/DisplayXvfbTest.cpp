// Under Xvfb, choice starts korvane-view itself: its window shows videocheck.exe's
// drawing pixel for pixel (an xwd screenshot), and keys, pointer motion and a click
// made with xdotool reach the program as the records it prints. A window that
// another client destroys (xdotool windowclose, as a forced close) leaves the
// viewer running: a new window shows the same screen, and the program hears the
// close.
#include "hostkernel/display/tests/boot/DisplayBootShared.h"
#include "hostkernel/display/tests/boot/XServer.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "testsupport/ScratchDir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace DisplayBoot;
using namespace IntegrationResult;

namespace {

constexpr int timeLimitSeconds = 120;

}

TEST(DisplayXvfb, TheViewerShowsTheScreenAndTypedKeysAndClicksReachTheProgram)
{
    for (char const* tool : { "Xvfb", "xdotool", "xwd", "convert" }) {
        if (!haveCommand(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    std::string const base = TestKit::temporaryDirectory() + "/display-xvfb-" + std::to_string(getpid());
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    std::string const errorPath = base + ".err";
    std::string error;
    ASSERT_TRUE(writePacket(packetPath, error)) << error;
    XServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    std::string window, difference = "no screenshot";
    std::string reopened, reopenedDifference = "no new window";
    unsigned passed = 0, failed = 0;
    {
        HostProgramOptions desktop;
        desktop.desktop = true;
        // The viewer's complaints, which it writes to the standard error it shares with choice.
        desktop.errorFd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        HostProgram host(KORVANE_CHOICE, { "--packet", packetPath, "--log", logPath, "run" }, desktop);
        host.waitUntil(
            [&] {
                window = commandText("xdotool search --onlyvisible --class korvane-view 2>/dev/null | head -n 1");
                return !window.empty() && drawn(readText(logPath));
            },
            timeLimitSeconds);
        ASSERT_FALSE(window.empty()) << "no viewer window\n" << readText(logPath);
        // The viewer paints as soon as it has the changes; wait for the drawing to show.
        std::vector<uint8_t> const expected = expectedRgb();
        host.waitUntil(
            [&] {
                difference = firstDifference(
                    commandOutput("xwd -silent -id " + window + " | convert xwd:- -depth 8 rgb:-"), expected);
                return difference.empty();
            },
            timeLimitSeconds);

        // A burst without pauses first: each key keeps its own text, none takes the next one's.
        commandText("xdotool windowfocus " + window + " key --delay 0 Left b c");
        commandText("xdotool key a shift+b KP_Up Escape");
        commandText("xdotool mousemove --window " + window + " 100 60 click 1");
        commandText("xdotool windowclose " + window);
        host.waitUntil(
            [&] {
                reopened = commandText("xdotool search --onlyvisible --class korvane-view 2>/dev/null | head -n 1");
                reopenedDifference = reopened.empty() || reopened == window
                    ? std::string("no new window")
                    : firstDifference(commandOutput("xwd -silent -id " + reopened + " | convert xwd:- -depth 8 rgb:-"),
                                      expected);
                return reopenedDifference.empty();
            },
            timeLimitSeconds);
        host.waitUntil([&] { return closingLine(readText(logPath), passed, failed); }, timeLimitSeconds);
        if (desktop.errorFd >= 0)
            close(desktop.errorFd);
    }
    std::string const viewerErrors = readText(errorPath);
    unlink(errorPath.c_str());
    std::string const log = readText(logPath);
    bool const closed = closingLine(log, passed, failed);
    std::string const socket = socketPath(log);
    unlink(packetPath.c_str());
    unlink(logPath.c_str());
    if (!socket.empty())
        std::filesystem::remove_all(std::filesystem::path(socket).parent_path());

    EXPECT_EQ(difference, "");
    EXPECT_EQ(reopenedDifference, "") << "after the window " << window << " was destroyed";
    EXPECT_EQ(viewerErrors.find("X Error"), std::string::npos) << viewerErrors;
    EXPECT_EQ(viewerErrors.find("korvane-view:"), std::string::npos) << viewerErrors;
    ASSERT_TRUE(closed) << "the program did not close within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n"
                        << log;
    EXPECT_EQ(failed, 0u) << log;
    // Left Shift held: bits 0 and 1 (xdotool lets go of Shift first). The number-pad 8
    // with Num Lock off is the up key.
    EXPECT_EQ(programLines(log, "key "),
              (std::vector<std::string> { "key 86 0 0 1", "key 86 0 0 0", "key 61 0 98 1", "key 61 0 0 0",
                                          "key 59 0 99 1", "key 59 0 0 0", "key 43 0 97 1", "key 43 0 0 0",
                                          "key 55 3 0 1", "key 61 3 66 1", "key 55 0 0 0", "key 61 0 0 0",
                                          "key 85 0 0 1", "key 85 0 0 0", "key 1 0 27 1", "key 1 0 0 0" }));
    // Pointer motion before the click depends on where the pointer came in; its sum
    // leads from the start position (320, 240) to the click.
    std::vector<std::string> const mice = programLines(log, "mouse ");
    ASSERT_GE(mice.size(), 3u) << log;
    EXPECT_EQ(mice[mice.size() - 2], "mouse 0 0 1");
    EXPECT_EQ(mice.back(), "mouse 0 0 0");
    int dx = 0, dy = 0;
    for (std::string const& line : mice) {
        int x = 0, y = 0;
        unsigned buttons = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "mouse %d %d %u", &x, &y, &buttons), 3) << line;
        dx += x;
        dy += y;
    }
    EXPECT_EQ(dx, 100 - 320);
    EXPECT_EQ(dy, 60 - 240);
}
