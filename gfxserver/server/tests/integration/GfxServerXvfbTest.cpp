// Under Xvfb, choice starts korvane-view itself: its window shows the graphics
// server's desktop with the views gfxcheck.exe drew, pixel for pixel (an xwd
// screenshot against the screen ImageMagick draws).
#include "gfxserver/server/tests/integration/GfxBootShared.h"
#include "hostkernel/display/tests/boot/XServer.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "testsupport/ScratchDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace GfxBoot;
using namespace IntegrationResult;

namespace {

constexpr int timeLimitSeconds = 120;

}

TEST(GfxServerXvfb, TheViewerShowsTheServersDesktop)
{
    // Each tool is run by the test or its helpers, so a machine lacking one skips the test instead
    // of failing it.
    for (char const* tool : { "Xvfb", "xdotool", "xwd", "convert" }) {
        if (!haveCommand(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    std::string const base = TestKit::temporaryDirectory() + "/gfxserver-xvfb-" + std::to_string(getpid());
    std::string const packetPath = base + ".packet";
    std::string const logPath = base + ".log";
    std::string const expectedPath = base + "-expected.png";
    std::string error;
    ASSERT_TRUE(writePacket(packetPath, error)) << error;
    // Drawn before anything is started, so a failure here costs no boot. Only the bytes are needed
    // later and the PNG goes at once.
    std::vector<uint8_t> const expected = expectedRgb(expectedPath);
    unlink(expectedPath.c_str());
    ASSERT_FALSE(expected.empty());
    XServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    // Set before the host starts so that it and the viewer it launches inherit the display.
    // Wayland's variable is removed to leave X as the only choice.
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    // Starts as text, not empty, so a run that never takes a screenshot cannot pass the last
    // check.
    std::string window, difference = "no screenshot";
    unsigned passed = 0, failed = 0;
    {
        HostProgramOptions desktop;
        desktop.desktop = true;
        HostProgram host(KORVANE_CHOICE, { "--packet", packetPath, "--log", logPath, "run" }, desktop);
        host.waitUntil(
            [&] {
                window = DisplayBoot::commandText(
                    "xdotool search --onlyvisible --class korvane-view 2>/dev/null | head -n 1");
                // Needs both the window and the closing line; until a window is found the log is
                // not even read. closingLine() also fills the counts.
                return !window.empty() && closingLine(readText(logPath), passed, failed);
            },
            timeLimitSeconds);
        ASSERT_FALSE(window.empty()) << "no viewer window\n" << readText(logPath);
        // The viewer paints as soon as it has the changes; wait for the drawing to show.
        host.waitUntil(
            [&] {
                // Each poll takes a new screenshot and compares it whole. On a time-out the last
                // difference remains and is what the final check reports.
                difference = DisplayBoot::firstDifference(
                    DisplayBoot::commandOutput("xwd -silent -id " + window + " | convert xwd:- -depth 8 rgb:-"),
                    expected);
                return difference.empty();
            },
            timeLimitSeconds);
    }
    // Read again after the host object is gone, so the verdict rests on the final log.
    std::string const log = readText(logPath);
    bool const closed = closingLine(log, passed, failed);
    std::string const socket = DisplayBoot::socketPath(log);
    unlink(packetPath.c_str());
    unlink(logPath.c_str());
    // The directory is known only if the log named a socket; a run that never got that far has
    // none to remove.
    if (!socket.empty())
        std::filesystem::remove_all(std::filesystem::path(socket).parent_path());

    ASSERT_TRUE(closed) << "gfxcheck did not close within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n"
                        << log;
    EXPECT_EQ(failed, 0u) << log;
    EXPECT_EQ(difference, "");
}
