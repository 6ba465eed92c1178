// Clicks on message boxes as a hurried user makes them under Xvfb: on the target
// page, round after round, a box opens (the information box by F4 under the
// resting pointer, the "no target" box by Next with the pointer moved to its
// button after it) and its button is clicked as soon as the box shows on the
// screen and takes clicks. Each click must close its box; a click that only
// pressed the button leaves the box open.
#include "app/tests/integration/XvfbWalk.h"
#include "hostkernel/display/tests/boot/XServer.h"
#include "testsupport/ScratchDir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace IntegrationResult;
using namespace XvfbWalk;

namespace {

constexpr int rounds = 50;
// Native milliseconds a box may take to show or to close after its click, and
// after which a slow answer is reported.
constexpr int showLimitMs = 10000;
constexpr int answerLimitMs = 1000;

// A box's button and the screen area around it that the box covers.
struct Box {
    char const* what;
    Spot button;
    Area area;
};
// The information box (F4) and its Close button; the "no target" box and its OK.
Box const infoBox = { "information box", { 318, 318 }, { 200, 308, 440, 328 } };
Box const noTargetBox = { "no-target box", { 318, 267 }, { 226, 258, 412, 276 } };

}

TEST(KorvaneXvfbBoxClicks, EveryClickOnAFreshlyOpenedBoxIsAnswered)
{
    for (char const* tool : { "Xvfb", "xdotool", "xwd", "convert" }) {
        if (!haveCommand(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    std::filesystem::path const base = TestKit::temporaryDirectory() + "/korvane-xvfb-boxes-"
        + std::to_string(getpid());
    std::filesystem::create_directories(base);
    std::string const logPath = (base / "choice.log").string();
    std::string const logs = (base / "logs").string();
    std::string const source = (base / "fixture.img").string();
    std::string const target = (base / "target.img").string();
    for (std::string const& path : { source, target }) {
        std::ofstream(path).close();
        std::filesystem::resize_file(path, 4 << 20);
    }
    setenv("KORVANE_GIVEN_DRIVES_ONLY", "1", 1);
    XServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    std::vector<std::string> differences;
    std::vector<std::string> lost;
    bool booted = false;
    {
        HostProgramOptions desktop;
        desktop.desktop = true;
        auto const walkEnd = std::chrono::steady_clock::now()
            + std::chrono::seconds(HostProgram::timeLimit(walkLimitSeconds));
        HostProgram host(KORVANE_CHOICE,
                         { "--log", logPath, "--logs", logs, "--drive", source, "--drive", target, "run" }, desktop);
        std::string const window = viewerWindow(host, logs + "/korvane.log");
        booted = !window.empty();
        if (booted) {
            Session session(host, window, walkEnd);
            // Up to the target page with no target chosen; those screens only have to show.
            differences = walk(session,
                               {
                                   { [] {}, "(welcome)" },
                                   { [&] { session.key("Return"); }, "(step 0)" },
                                   { [&] { session.click(firstNextButton); }, "(step 1)", scanSettleMs },
                                   { [&] { session.click(firstDriveRow); }, "(source chosen)" },
                                   { [&] { session.click(nextButton); }, "(step 2)" },
                               });
            auto moveTo = [&](Spot at) {
                session.xdotool("mousemove --window " + window + " " + std::to_string(at.x) + " "
                                + std::to_string(at.y));
            };
            // The page as it shows without a box, the pointer resting on the
            // information box's button.
            moveTo(infoBox.button);
            ScreenBoot::Screen const without = differences.back().empty() ? shot(window) : ScreenBoot::Screen(1, 1);
            for (int round = 0;
                 round < rounds && without.width() > 1 && lost.size() < 3 && std::chrono::steady_clock::now() < walkEnd;
                 ++round) {
                bool const info = round % 2 == 0;
                Box const& box = info ? infoBox : noTargetBox;
                std::string const name = std::string(box.what) + " of round " + std::to_string(round);
                if (info) {
                    session.key("F4");
                } else {
                    session.click(nextButton);
                    moveTo(infoBox.button);
                }
                if (!awaitArea(window, without, box.area, false, showLimitMs)) {
                    lost.push_back(name + " did not open");
                    continue;
                }
                awaitBoxReady(window);
                if (info)
                    session.xdotool("click 1");
                else
                    session.xdotool("mousemove --window " + window + " " + std::to_string(box.button.x) + " "
                                    + std::to_string(box.button.y) + " click 1 mousemove --window " + window + " "
                                    + std::to_string(infoBox.button.x) + " " + std::to_string(infoBox.button.y));
                // A loaded machine may answer late; a click is lost when its box stays open.
                auto const clicked = std::chrono::steady_clock::now();
                bool const answered = awaitArea(window, without, box.area, true, showLimitMs);
                long long const waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - clicked)
                                             .count();
                if (!answered)
                    lost.push_back(name + ": the click was not answered (the box still open after "
                                   + std::to_string(waited) + " ms)");
                else if (waited > answerLimitMs * KORVANE_TIME_SCALE)
                    std::printf("%s: the click was answered after %lld ms\n", name.c_str(), waited);
                // A box the click did not close is closed by its key, for the next round.
                for (int tries = 0; tries < 3 && !awaitArea(window, without, box.area, true, 0); ++tries) {
                    session.key("Return");
                    awaitArea(window, without, box.area, true, showLimitMs);
                }
            }
        }
    }
    std::string const log = readText(logPath);
    std::string const socket = DisplayBoot::socketPath(log);
    if (!socket.empty())
        std::filesystem::remove_all(std::filesystem::path(socket).parent_path());
    std::filesystem::remove_all(base);

    ASSERT_TRUE(booted) << "no viewer window within " << bootLimitSeconds << " s\n" << log;
    for (std::string const& difference : differences)
        EXPECT_EQ(difference, "");
    EXPECT_EQ(lost, std::vector<std::string>());
    EXPECT_EQ(log.find("exception in user code"), std::string::npos) << log;
}
