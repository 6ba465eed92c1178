// Next on the source page clicked twice under Xvfb, with busy processes beside the
// system, the second click 50 to 300 ms after the first: a second click made while
// the source page still shows was aimed at it, so the target page that follows
// must not take it (its Next would skip to the options unseen). Back then brings
// the source page again. Rounds whose second click came after the target page
// showed are not judged.
#include "app/tests/integration/XvfbWalk.h"
#include "testsupport/ScratchDir.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace IntegrationResult;
using namespace XvfbWalk;

namespace {

// Milliseconds between the two clicks on Next, by round; each gap twice.
constexpr int gapsMs[] = { 50, 100, 150, 200, 250, 300 };
constexpr int roundsPerGap = 2;
constexpr int showLimitMs = 10000;
constexpr int busyProcesses = 2;
constexpr uint64_t driveBytes = 8 << 20;
// The word of the header that names the side: "source" or "target".
constexpr Area sideWord = { 200, 160, 290, 178 };

std::string spot(Spot at)
{
    return std::to_string(at.x) + " " + std::to_string(at.y);
}

// The rounds; what went wrong in them (the first that went wrong ends them).
std::vector<std::string> doubleNexts(Session& session, int* judged)
{
    std::string const& window = session.window();
    ScreenBoot::Screen const source = shot(window);
    if (source.width() <= 1)
        return { "no screenshot of the source page" };
    for (int gap : gapsMs) {
        for (int again = 0; again < roundsPerGap; ++again) {
            std::string const name = "round with " + std::to_string(gap) + " ms";
            char seconds[16];
            std::snprintf(seconds, sizeof seconds, "%d.%03d", gap / 1000, gap % 1000);
            session.xdotool("mousemove --window " + window + " " + spot(nextButton) + " click 1 sleep " + seconds
                            + " click 1 mousemove --window " + window + " " + spot(restingSpot));
            // Taken after the second click: the source page still shown means the
            // click was made before the target page could be seen.
            bool const unseen = sameArea(shot(window), source, sideWord);
            if (!awaitArea(window, source, sideWord, false, showLimitMs))
                return { name + ": Next showed no other page" };
            session.expectStep("(after Next)");
            // Back until the source page shows again: once from the target page.
            int backs = 0;
            for (; backs < 3 && !sameArea(shot(window), source, sideWord); ++backs) {
                session.click(backButton);
                session.expectStep("(back)");
            }
            if (!sameArea(shot(window), source, sideWord))
                return { name + ": Back did not bring the source page again" };
            if (unseen) {
                ++*judged;
                if (backs != 1)
                    return { name + ": the second click on Next skipped the target page" };
            }
        }
    }
    return {};
}

}

TEST(KorvaneXvfbPageClick, ASecondClickMadeBeforeThePageShowedSkipsNothing)
{
    for (char const* tool : { "Xvfb", "xdotool", "xwd", "convert" }) {
        if (!haveCommand(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    TestKit::ScratchDir const scratch("korvane-xvfb-pageclick");
    ASSERT_TRUE(scratch.made());
    std::filesystem::path const base = scratch.path();
    std::vector<std::string> drives;
    for (char const* name : { "fixture.img", "target.img", "other.img" }) {
        std::string const path = (base / name).string();
        std::ofstream(path).close();
        std::filesystem::resize_file(path, driveBytes);
        drives.push_back(path);
    }
    std::vector<std::string> wrong;
    int judged = 0;
    ProductWalk walked;
    {
        BusyProcesses const busy(busyProcesses, HostProgram::timeLimit(walkLimitSeconds + bootLimitSeconds));
        EXPECT_EQ(busy.count(), size_t(busyProcesses));
        walked = walkDrives(
            base, drives,
            [&](Session& session) {
                // Up to the chosen target, then back to the source page: the target
                // page's Next leads on to the options when it takes a click.
                std::vector<Step> steps = toCopyScreen(session);
                steps.resize(6);
                steps.push_back({ [&] { session.click(backButton); }, "(source again)" });
                return steps;
            },
            [&](Session& session) { wrong = doubleNexts(session, &judged); });
    }
    ASSERT_TRUE(walked.booted) << "no viewer window within " << bootLimitSeconds << " s\n" << walked.log;
    for (std::string const& difference : walked.differences)
        EXPECT_EQ(difference, "");
    EXPECT_EQ(wrong, std::vector<std::string>());
    EXPECT_GT(judged, 0) << "every second click came after the target page showed";
    EXPECT_EQ(walked.log.find("exception in user code"), std::string::npos) << walked.log;
}
