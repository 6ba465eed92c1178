// The product under Xvfb as a user meets it: choice boots the system with a small
// image file as its only given drive and opens korvane-view; xdotool clicks and
// types into the viewer's window and each step's screenshot (xwd) must match the
// PNG kept beside this file (KORVANE_UPDATE_EXPECTED=1 writes them anew).
// A step counts as shown once the screen stops changing and differs from the
// step before; the product information box animates the logo while it is open,
// so there the test waits on until the screen matches.
#include "gui/base/tests/integration/ScreenBoot.h"
#include "hostkernel/display/tests/boot/DisplayBootShared.h"
#include "hostkernel/display/tests/boot/XServer.h"
#include "hostkernel/tests/support/HostProgram.h"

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

constexpr int timeLimitSeconds = 120;
// Native milliseconds the screen must stay the same to count as settled.
constexpr int settleMs = 600;
constexpr uint64_t fixtureBytes = 4 << 20;

// Where the pointer presses the wizard's buttons, in screen pixels.
struct Spot {
    int x;
    int y;
};
// Next sits in the middle of step 0 and takes the place of Back in step 1.
constexpr Spot nextButton = { 320, 448 };
constexpr Spot backButton = { 44, 448 };

ScreenBoot::Screen shot(std::string const& window)
{
    std::vector<uint8_t> const bgra = DisplayBoot::commandOutput("xwd -silent -id " + window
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
    Session(HostProgram& host, std::string window)
        : m_host(host)
        , m_window(std::move(window))
    {
    }

    void xdotool(std::string const& words)
    {
        DisplayBoot::commandText("xdotool " + words + " 2>/dev/null");
    }
    void click(Spot at)
    {
        xdotool("mousemove --window " + m_window + " " + std::to_string(at.x) + " " + std::to_string(at.y)
                + " click 1");
    }
    void key(std::string const& name) { xdotool("windowfocus --sync " + m_window + " key " + name); }

    // The settled screen of this step, checked against the kept PNG name.png.
    std::string expectStep(std::string const& name)
    {
        std::string const png = std::string(KORVANE_SCREEN_DIR) + "/integration/" + name + ".png";
        ScreenBoot::Screen expected;
        std::string error;
        bool const haveExpected = !updating() && ScreenBoot::Screen::readPng(png, &expected, error);
        ScreenBoot::Screen shown = ScreenBoot::Screen(1, 1);
        ScreenBoot::Screen last = ScreenBoot::Screen(1, 1);
        auto since = std::chrono::steady_clock::now();
        auto const settleTime = std::chrono::milliseconds(settleMs * KORVANE_TIME_SCALE);
        bool settled = false;
        m_host.waitUntil(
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
            timeLimitSeconds);
        if (!settled)
            return name + ": the screen did not settle on a new picture";
        m_previous = shown;
        return ScreenBoot::compareWithFile(name, shown, png);
    }

private:
    HostProgram& m_host;
    std::string m_window;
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
    // Its name is what the drive table shows as the product.
    std::string const drive = (base / "fixture.img").string();
    std::ofstream(drive).close();
    std::filesystem::resize_file(drive, fixtureBytes);
    XServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    std::string window;
    std::vector<std::string> differences;
    {
        HostProgramOptions desktop;
        desktop.desktop = true;
        HostProgram host(KORVANE_CHOICE, { "--log", logPath, "--logs", logs, "--drive", drive, "run" }, desktop);
        host.waitUntil([&] {
            window = DisplayBoot::commandText("xdotool search --onlyvisible --class korvane-view 2>/dev/null | head -n 1");
            return !window.empty() && !readText(appLog).empty();
        }, timeLimitSeconds);
        ASSERT_FALSE(window.empty()) << "no viewer window\n" << readText(logPath);
        Session session(host, window);
        // Each step's input, then the name of the screen it leads to; the run
        // stops at the first step that does not show.
        std::vector<std::pair<std::function<void()>, std::string>> const steps = {
            { [] {}, "korvane-welcome" },
            { [&] { session.key("Return"); }, "korvane-step0" },
            { [&] { session.click(nextButton); }, "korvane-step1" },
            { [&] { session.click(backButton); }, "korvane-back" },
            { [&] { session.key("F4"); }, "korvane-info" },
            { [&] { session.key("Return"); }, "korvane-info-closed" },
        };
        for (auto const& step : steps) {
            step.first();
            differences.push_back(session.expectStep(step.second));
            if (differences.back().find("did not settle") != std::string::npos)
                break;
        }
    }
    std::string const log = readText(logPath);
    std::string const written = readText(appLog);
    std::string const socket = DisplayBoot::socketPath(log);
    if (!socket.empty())
        std::filesystem::remove_all(std::filesystem::path(socket).parent_path());
    std::filesystem::remove_all(base);

    for (std::string const& difference : differences)
        EXPECT_EQ(difference, "");
    EXPECT_TRUE(std::regex_match(written, std::regex(" main = [0-9A-Fa-f]+\r\n"))) << written;
    EXPECT_EQ(log.find("exception in user code"), std::string::npos) << log;
}
