// The product under Xvfb as a user meets it: choice boots the system with two
// small image files as its only drives and opens korvane-view; xdotool clicks and
// types into the viewer's window and each step's screenshot (xwd) must match the
// PNG kept beside this file (KORVANE_UPDATE_EXPECTED=1 writes them anew). The
// host is told to leave out the machine's own disks and mounts
// (KORVANE_GIVEN_DRIVES_ONLY), which would make the drive pages differ from one
// machine to the next; the walk goes up to the copy screen and its summary box,
// and never starts a copy.
// A step counts as shown once the screen stops changing and differs from the
// step before; the product information box animates the logo while it is open,
// so there the test waits on until the screen matches. Every wait and every
// outside tool has a limit: a step that does not show fails by its name and the
// run ends well before the test's own time limit.
#include "gui/base/tests/integration/ScreenBoot.h"
#include "hostkernel/display/tests/boot/DisplayBootShared.h"
#include "hostkernel/display/tests/boot/XServer.h"
#include "hostkernel/tests/support/HostProgram.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace IntegrationResult;

namespace {

// Native seconds: the whole walk, the boot up to the viewer's window, one step,
// and one run of an outside tool. The walk stays below ctest's limit of 300.
constexpr int walkLimitSeconds = 240;
constexpr int bootLimitSeconds = 90;
constexpr int stepLimitSeconds = 40;
constexpr int toolLimitSeconds = 10;
// Native milliseconds the screen must stay the same to count as settled.
constexpr int settleMs = 600;
constexpr uint64_t sourceBytes = 4 << 20;
constexpr uint64_t targetBytes = 8 << 20;

// Where the pointer presses the wizard's buttons, in screen pixels.
struct Spot {
    int x;
    int y;
};

// Native milliseconds the screen must stay the same after Next on step 0: the
// drive scan runs first and its wait box checks it once a second.
constexpr int scanSettleMs = 3000;
// Next sits in the middle of step 0 and at the right from step 1 on, where
// Back is at the left and Start takes Next's place on the copy screen; the
// source drive is the first row of the drive pages, the target drive the second.
constexpr Spot firstNextButton = { 320, 448 };
constexpr Spot nextButton = { 595, 448 };
constexpr Spot backButton = { 44, 448 };
constexpr Spot startButton = nextButton;
constexpr Spot firstDriveRow = { 100, 216 };
constexpr Spot secondDriveRow = { 100, 233 };
// Where the pointer rests after a click, so that no button keeps its hover look.
constexpr Spot restingSpot = { 600, 30 };

// A shell command line cut off after toolLimitSeconds (xdotool's --sync and xwd
// wait on the X server without a limit of their own).
std::string bounded(std::string const& command)
{
    return "timeout " + std::to_string(HostProgram::timeLimit(toolLimitSeconds)) + " " + command;
}

ScreenBoot::Screen shot(std::string const& window)
{
    std::vector<uint8_t> const bgra = DisplayBoot::commandOutput(bounded("xwd -silent -id " + window)
                                                                 + " | convert xwd:- -depth 8 bgra:-");
    if (bgra.size() != size_t(ScreenBoot::screenWidth) * ScreenBoot::screenHeight * 4)
        return ScreenBoot::Screen(1, 1);
    return ScreenBoot::Screen::fromBgra(bgra, ScreenBoot::screenWidth, ScreenBoot::screenHeight);
}

bool same(ScreenBoot::Screen const& a, ScreenBoot::Screen const& b)
{
    return a.width() == b.width() && a.height() == b.height() && a.rgb() == b.rgb();
}

bool updating()
{
    char const* const update = std::getenv("KORVANE_UPDATE_EXPECTED");
    return update && std::string(update) == "1";
}

// Drives the viewer's window and keeps the screen of the step before.
class Session {
public:
    Session(HostProgram& host, std::string window, std::chrono::steady_clock::time_point walkEnd)
        : m_host(host)
        , m_window(std::move(window))
        , m_walkEnd(walkEnd)
    {
    }

    void xdotool(std::string const& words) { DisplayBoot::commandText(bounded("xdotool " + words) + " 2>/dev/null"); }
    void click(Spot at)
    {
        xdotool("mousemove --window " + m_window + " " + std::to_string(at.x) + " " + std::to_string(at.y)
                + " click 1 mousemove --window " + m_window + " " + std::to_string(restingSpot.x) + " "
                + std::to_string(restingSpot.y));
    }
    void key(std::string const& name) { xdotool("windowfocus --sync " + m_window + " key " + name); }

    // The settled screen of this step, checked against the kept PNG name.png.
    std::string expectStep(std::string const& name, int settleAfterMs = settleMs)
    {
        std::string const png = std::string(KORVANE_SCREEN_DIR) + "/integration/" + name + ".png";
        ScreenBoot::Screen expected;
        std::string error;
        bool const haveExpected = !updating() && ScreenBoot::Screen::readPng(png, &expected, error);
        ScreenBoot::Screen shown = ScreenBoot::Screen(1, 1);
        ScreenBoot::Screen last = ScreenBoot::Screen(1, 1);
        auto since = std::chrono::steady_clock::now();
        auto const settleTime = std::chrono::milliseconds(settleAfterMs * KORVANE_TIME_SCALE);
        bool settled = false;
        int const limit = limitSeconds();
        bool const ended = m_host.waitUntil(
            [&] {
                ScreenBoot::Screen const now = shot(m_window);
                if (!same(now, last)) {
                    last = now;
                    since = std::chrono::steady_clock::now();
                    return false;
                }
                if (now.width() == 1 || same(now, m_previous)
                    || std::chrono::steady_clock::now() - since < settleTime)
                    return false;
                shown = now;
                settled = true;
                return !haveExpected || same(now, expected);
            },
            limit);
        if (!settled && ended)
            return name + ": the product ended before the screen showed";
        if (!settled)
            return name + ": the screen did not settle on a new picture within " + std::to_string(limit)
                   + " s (native)";
        m_previous = shown;
        return ScreenBoot::compareWithFile(name, shown, png);
    }

private:
    // What is left of the walk for one step, in native seconds (waitUntil scales them).
    int limitSeconds() const
    {
        auto const left = std::chrono::duration_cast<std::chrono::seconds>(m_walkEnd - std::chrono::steady_clock::now());
        int const native = int(left.count()) / KORVANE_TIME_SCALE;
        return std::max(1, std::min(stepLimitSeconds, native));
    }

    HostProgram& m_host;
    std::string m_window;
    std::chrono::steady_clock::time_point m_walkEnd;
    ScreenBoot::Screen m_previous = ScreenBoot::Screen(1, 1);
};

}

TEST(KorvaneXvfb, TheWizardStepsAndTheInformationBoxLookAsKept)
{
    for (char const* tool : { "Xvfb", "xdotool", "xwd", "convert" }) {
        if (!haveCommand(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    std::filesystem::path const base = "/tmp/korvane-xvfb-" + std::to_string(getpid());
    std::filesystem::create_directories(base);
    std::string const logPath = (base / "choice.log").string();
    std::string const logs = (base / "logs").string();
    std::string const appLog = logs + "/korvane.log";
    // Their names are what the drive tables show as the product.
    std::string const source = (base / "fixture.img").string();
    std::string const target = (base / "target.img").string();
    for (auto const& [path, bytes] : { std::pair(source, sourceBytes), std::pair(target, targetBytes) }) {
        std::ofstream(path).close();
        std::filesystem::resize_file(path, bytes);
    }
    setenv("KORVANE_GIVEN_DRIVES_ONLY", "1", 1);
    XServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    std::string window;
    std::vector<std::string> differences;
    {
        HostProgramOptions desktop;
        desktop.desktop = true;
        auto const walkEnd = std::chrono::steady_clock::now()
                             + std::chrono::seconds(HostProgram::timeLimit(walkLimitSeconds));
        HostProgram host(KORVANE_CHOICE, { "--log", logPath, "--logs", logs, "--drive", source, "--drive", target, "run" }, desktop);
        host.waitUntil([&] {
            window = DisplayBoot::commandText(
                bounded("xdotool search --onlyvisible --class korvane-view") + " 2>/dev/null | head -n 1");
            return !window.empty() && !readText(appLog).empty();
        }, bootLimitSeconds);
        ASSERT_FALSE(window.empty()) << "no viewer window within " << bootLimitSeconds << " s\n" << readText(logPath);
        Session session(host, window, walkEnd);
        // Each step's input, then the name of the screen it leads to; the run
        // stops at the first step that does not show.
        struct Step {
            std::function<void()> input;
            std::string screen;
            int settleAfterMs = settleMs;
        };
        std::vector<Step> const steps = {
            { [] {}, "korvane-welcome" },
            { [&] { session.key("Return"); }, "korvane-step0" },
            // Next waits for the drive scan, then shows the drive page.
            { [&] { session.click(firstNextButton); }, "korvane-step1", scanSettleMs },
            { [&] { session.click(firstDriveRow); }, "korvane-source-chosen" },
            { [&] { session.click(nextButton); }, "korvane-step2" },
            // Next without a target says so in a message box; Return closes it.
            { [&] { session.click(nextButton); }, "korvane-no-target" },
            { [&] { session.key("Return"); }, "korvane-no-target-closed" },
            { [&] { session.click(secondDriveRow); }, "korvane-target-chosen" },
            { [&] { session.click(nextButton); }, "korvane-step3" },
            { [&] { session.click(nextButton); }, "korvane-step4" },
            // The copy summary asks before anything starts; Escape leaves it.
            { [&] { session.click(startButton); }, "korvane-summary" },
            { [&] { session.key("Escape"); }, "korvane-summary-closed" },
            { [&] { session.click(backButton); }, "korvane-back" },
            // The help key opens the options step's page; Escape hides it again.
            { [&] { session.key("F1"); }, "korvane-help" },
            { [&] { session.key("Escape"); }, "korvane-help-closed" },
            { [&] { session.key("F4"); }, "korvane-info" },
            { [&] { session.key("Return"); }, "korvane-info-closed" },
        };
        for (Step const& step : steps) {
            step.input();
            differences.push_back(session.expectStep(step.screen, step.settleAfterMs));
            if (differences.back().find("did not settle") != std::string::npos
                || differences.back().find("product ended") != std::string::npos)
                break;
        }
    }
    std::string const log = readText(logPath);
    std::string const written = readText(appLog);
    // Nothing was copied: the target holds its zeros still.
    std::string const targetBytesAfter = readText(target);
    bool const targetUntouched = targetBytesAfter.size() == targetBytes
        && targetBytesAfter.find_first_not_of('\0') == std::string::npos;
    std::string const socket = DisplayBoot::socketPath(log);
    if (!socket.empty())
        std::filesystem::remove_all(std::filesystem::path(socket).parent_path());
    std::filesystem::remove_all(base);

    for (std::string const& difference : differences)
        EXPECT_EQ(difference, "");
    EXPECT_TRUE(targetUntouched);
    // The program's line and the drive pages' lines for the rows chosen.
    EXPECT_TRUE(std::regex_match(written, std::regex(" main = [0-9A-Fa-f]+\r\n(listIndex = 0, drive = 0\r\n)+"
                                                     "(listIndex = 1, drive = 1\r\n)+")))
        << written;
    EXPECT_EQ(log.find("exception in user code"), std::string::npos) << log;
}
