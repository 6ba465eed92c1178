// Next on the source page clicked twice under Xvfb, with busy processes beside the
// system, the second click 50 to 300 ms after the first: a second click made while
// the source page still shows was aimed at it, so the target page that follows
// must not take it (its Next would skip to the options unseen). Back then brings
// the source page again. Rounds whose second click came after the target page
// showed are not judged. Before that, a row of the source list clicked 300 ms
// after the list shows (the rest of the page may still be drawn) is selected.
#include "app/tests/integration/XvfbWalk.h"
#include "testsupport/ScratchDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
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

// A line through the source list's rows, which the first step shows none of.
constexpr int listLineY = 225;
constexpr int listLineLeft = 22;
constexpr int listLineRight = 170;
constexpr Area listRows = { 22, 208, 170, 258 };
constexpr int rowClickDelayMs = 300;

// Where that line's pixels stand in an xwd dump of the window: offset and length;
// {0, 0} when the dump is not one xwdPixels reads.
std::pair<size_t, size_t> listLineBytes(std::vector<uint8_t> const& dump)
{
    if (xwdPixels(dump).empty())
        return { 0, 0 };
    auto word = [&](size_t i) {
        return uint32_t(dump[i * 4]) << 24 | uint32_t(dump[i * 4 + 1]) << 16 | uint32_t(dump[i * 4 + 2]) << 8
            | dump[i * 4 + 3];
    };
    constexpr uint32_t colourBytes = 12;
    size_t const start = size_t(word(0)) + size_t(word(19)) * colourBytes;
    return { start + size_t(listLineY) * word(12) + size_t(listLineLeft) * 4,
             size_t(listLineRight - listLineLeft + 1) * 4 };
}

// The screen once it has stayed the same for settleMs; a 1 x 1 screen when it
// does not within stepLimitSeconds.
ScreenBoot::Screen settledShot(std::string const& window)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(stepLimitSeconds * KORVANE_TIME_SCALE);
    ScreenBoot::Screen last = shot(window);
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ScreenBoot::Screen now = shot(window);
        if (!same(now, last)) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (now.width() > 1
                   && std::chrono::steady_clock::now() - since
                       >= std::chrono::milliseconds(settleMs * KORVANE_TIME_SCALE)) {
            return now;
        }
    }
    return ScreenBoot::Screen(1, 1);
}

// Next on the first step; as soon as the source list shows (seen by a shell loop
// beside the system, quicker than this program), its first row is clicked
// rowClickDelayMs later. What went wrong: whether the row took the click is seen
// by clicking it again once all has settled: nothing may change.
std::string clickRowSoonAfterTheListShows(Session& session, std::filesystem::path const& base)
{
    std::string const& window = session.window();
    std::vector<uint8_t> const stepZero = DisplayBoot::commandOutput(bounded("xwd -silent -id " + window));
    auto const [offset, length] = listLineBytes(stepZero);
    if (length == 0)
        return "no screenshot of the first step";
    std::string const line = (base / "list-line").string();
    std::ofstream(line, std::ios::binary)
        .write(reinterpret_cast<char const*>(stepZero.data() + offset), std::streamsize(length));
    std::string const dump = (base / "shown.xwd").string();
    char delay[16];
    std::snprintf(delay, sizeof delay, "%d.%03d", rowClickDelayMs / 1000, rowClickDelayMs % 1000);
    std::string const script = "xdotool mousemove --window " + window + " " + spot(firstNextButton)
        + " click 1 mousemove --window " + window + " " + spot(restingSpot) + "; end=$(( $(date +%s) + "
        + std::to_string(stepLimitSeconds * KORVANE_TIME_SCALE)
        + " )); while [ $(date +%s) -lt $end ]; do xwd -silent -id " + window + " > " + TestKit::shellQuote(dump)
        + "; if ! tail -c +" + std::to_string(offset + 1) + " " + TestKit::shellQuote(dump) + " | head -c "
        + std::to_string(length) + " | cmp -s - " + TestKit::shellQuote(line) + "; then sleep " + delay
        + "; xdotool mousemove --window " + window + " " + spot(firstDriveRow) + " click 1 mousemove --window " + window
        + " " + spot(restingSpot) + "; echo clicked; exit 0; fi; done; echo never";
    std::string const ran = DisplayBoot::commandText(
        "timeout " + std::to_string(HostProgram::timeLimit(stepLimitSeconds + toolLimitSeconds)) + " bash -c "
        + TestKit::shellQuote(script) + " 2>/dev/null");
    if (ran.find("clicked") == std::string::npos)
        return "the source list did not show";
    ScreenBoot::Screen const first = settledShot(window);
    session.click(firstDriveRow);
    ScreenBoot::Screen const again = settledShot(window);
    if (first.width() <= 1 || again.width() <= 1)
        return "the source page did not settle";
    if (!sameArea(first, again, listRows))
        return "a row clicked " + std::to_string(rowClickDelayMs) + " ms after the source list showed was not selected";
    return "";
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

// The header and page of a step, without the summary above and the buttons below
// (the pressed button's look).
constexpr Area pageBody = { 10, 140, 630, 425 };
// How much later than the window's drawing the screen may show a page.
constexpr int showLatencyMs = 50;

// The step a screen shows whole (by the kept screens of the steps), -1 for none.
int stepShown(ScreenBoot::Screen const& screen, std::vector<ScreenBoot::Screen> const& steps)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].width() > 1 && sameArea(screen, steps[i], pageBody))
            return int(i);
    }
    return -1;
}

// One screenshot of a round: native milliseconds of its start and end, the step shown.
struct Shot {
    int64_t start;
    int64_t end;
    int step;
};

// The clicks of one round on a button, gapMs apart, made by a shell loop beside the
// system while another records the screen; the round is judged by when the page
// each click landed on had shown whole: a click less than the guard after that
// takes nothing, one well after it goes on (rounds with a click between the two
// are not judged). What went wrong; `judged` counts the rounds judged.
std::string guardRound(Session& session, std::filesystem::path const& base, Spot button, int gapMs, int clicks,
                       std::vector<ScreenBoot::Screen> const& steps, int* judged)
{
    std::string const& window = session.window();
    std::filesystem::path const frames = base / "frames";
    std::filesystem::remove_all(frames);
    std::filesystem::create_directories(frames);
    std::string const stop = (base / "stop").string();
    std::filesystem::remove(stop);
    int const start = stepShown(shot(window), steps);
    int const limit = HostProgram::timeLimit(stepLimitSeconds);
    std::string const recorder = "end=$(( $(date +%s) + " + std::to_string(limit) + " )); while [ ! -e "
        + TestKit::shellQuote(stop) + " ] && [ $(date +%s) -lt $end ]; do a=$(date +%s%3N); xwd -silent -id " + window
        + " > " + TestKit::shellQuote(frames.string()) + "/f; mv " + TestKit::shellQuote(frames.string()) + "/f "
        + TestKit::shellQuote(frames.string()) + "/$a-$(date +%s%3N); done";
    std::system(
        ("timeout " + std::to_string(limit) + " bash -c " + TestKit::shellQuote(recorder) + " >/dev/null 2>&1 &")
            .c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    char gap[16];
    std::snprintf(gap, sizeof gap, "%d.%03d", gapMs / 1000, gapMs % 1000);
    std::string clicker = "xdotool mousemove --window " + window + " " + spot(button);
    for (int i = 0; i < clicks; ++i)
        clicker += std::string(i ? "; sleep " + std::string(gap) : "") + "; date +%s%3N; xdotool click 1";
    std::vector<int64_t> times;
    std::istringstream said(DisplayBoot::commandText(bounded("bash -c " + TestKit::shellQuote(clicker))));
    for (int64_t t; said >> t;)
        times.push_back(t);
    session.xdotool("mousemove --window " + window + " " + spot(restingSpot));
    ScreenBoot::Screen const settled = settledShot(window);
    std::ofstream(stop).close();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::vector<Shot> timeline;
    for (auto const& entry : std::filesystem::directory_iterator(frames)) {
        std::string const name = entry.path().filename().string();
        size_t const dash = name.find('-');
        if (dash == std::string::npos || name == "f")
            continue;
        std::vector<uint8_t> const bgra = xwdPixels(
            DisplayBoot::commandOutput("cat " + TestKit::shellQuote(entry.path().string())));
        if (bgra.empty())
            continue;
        ScreenBoot::Screen const screen = ScreenBoot::Screen::fromBgra(bgra, ScreenBoot::screenWidth,
                                                                       ScreenBoot::screenHeight);
        timeline.push_back(
            { std::stoll(name.substr(0, dash)), std::stoll(name.substr(dash + 1)), stepShown(screen, steps) });
    }
    std::sort(timeline.begin(), timeline.end(), [](Shot const& a, Shot const& b) { return a.start < b.start; });
    int const end = stepShown(settled, steps);
    if (start < 0 || end < 0 || int(times.size()) != clicks)
        return "a round on the button at " + spot(button) + " did not start or end on a step";
    // Each click after the first: the last screen before it and the first after it.
    int const direction = button.x == backButton.x ? -1 : 1;
    int step = start + direction;
    for (int i = 1; i < clicks; ++i) {
        int64_t const c = times[size_t(i)];
        size_t before = timeline.size();
        for (size_t f = 0; f < timeline.size(); ++f) {
            if (timeline[f].end <= c)
                before = f;
        }
        if (before == timeline.size() || before + 1 >= timeline.size())
            return "";
        Shot const& last = timeline[before];
        if (last.step != step) {
            if (timeline[before + 1].step != step)
                continue; // not shown whole yet: takes nothing
            return "";
        }
        // Since when the step showed whole: after the start of the screen before the
        // first that showed it.
        size_t first = before;
        while (first > 0 && timeline[first - 1].step == step)
            --first;
        if (first == 0)
            return "";
        int64_t const shownAfter = timeline[first - 1].start;
        int64_t const shownBy = timeline[first].end;
        if (c < shownAfter + int64_t(StdDialog::inputGuardMs) - showLatencyMs)
            continue; // within the guard: takes nothing
        if (c > shownBy + int64_t(StdDialog::inputGuardMs) + showLatencyMs) {
            step += direction;
            continue;
        }
        return "";
    }
    ++*judged;
    if (end != step)
        return std::to_string(clicks) + " clicks " + std::to_string(gapMs) + " ms apart on the button at "
            + spot(button) + " from step " + std::to_string(start) + " ended on step " + std::to_string(end) + ", not "
            + std::to_string(step);
    return "";
}

constexpr int guardRounds = 2;
constexpr int backGapMs = 300;
constexpr int nextGapMs = 500;

// Goes to the step with Next or Back, each screen settled; false when it does not get there.
bool goToStep(Session& session, std::vector<ScreenBoot::Screen> const& steps, int wanted)
{
    for (int moves = 0; moves < 6; ++moves) {
        int const now = stepShown(settledShot(session.window()), steps);
        if (now == wanted)
            return true;
        if (now < 0)
            return false;
        session.click(now < wanted ? (now == 0 ? firstNextButton : nextButton) : backButton);
        if (now == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(scanSettleMs * KORVANE_TIME_SCALE));
    }
    return false;
}

// From the source page with both drives chosen: the kept screens of steps 1 to 4
// (step 0 given), then the rounds of triple clicks on Back from the options and of
// double clicks on Next from the target page.
std::vector<std::string> guardedClicks(Session& session, std::filesystem::path const& base,
                                       std::vector<ScreenBoot::Screen> steps, int* judged)
{
    std::string const& window = session.window();
    steps.resize(5, ScreenBoot::Screen(1, 1));
    for (int step = 1; step <= 4; ++step) {
        steps[size_t(step)] = settledShot(window);
        if (step < 4)
            session.click(nextButton);
    }
    std::vector<std::string> wrong;
    for (int round = 0; round < guardRounds && wrong.empty(); ++round) {
        if (!goToStep(session, steps, 3))
            return { "the options did not show again" };
        wrong.push_back(guardRound(session, base, backButton, backGapMs, 3, steps, judged));
        if (!goToStep(session, steps, 2))
            return { "the target page did not show again" };
        wrong.push_back(guardRound(session, base, nextButton, nextGapMs, 2, steps, judged));
        wrong.erase(std::remove(wrong.begin(), wrong.end(), std::string()), wrong.end());
    }
    return wrong;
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
    std::string rowClick = "the source page was not reached";
    ScreenBoot::Screen stepZero(1, 1);
    std::vector<std::string> guardWrong;
    int judged = 0;
    int guardJudged = 0;
    ProductWalk walked;
    {
        BusyProcesses const busy(busyProcesses, HostProgram::timeLimit(walkLimitSeconds + bootLimitSeconds));
        EXPECT_EQ(busy.count(), size_t(busyProcesses));
        walked = walkDrives(
            base, drives,
            [&](Session& session) {
                // Up to the chosen target, then back to the source page: the target
                // page's Next leads on to the options when it takes a click. The
                // source row is clicked soon after the list shows.
                std::vector<Step> steps = toCopyScreen(session);
                steps[2] = { [&] {
                                stepZero = shot(session.window());
                                rowClick = clickRowSoonAfterTheListShows(session, base);
                            },
                             "(source chosen)", scanSettleMs };
                steps.erase(steps.begin() + 3);
                steps.resize(5);
                steps.push_back({ [&] { session.click(backButton); }, "(source again)" });
                return steps;
            },
            [&](Session& session) {
                wrong = doubleNexts(session, &judged);
                if (wrong.empty())
                    guardWrong = guardedClicks(session, base, { stepZero }, &guardJudged);
            });
    }
    ASSERT_TRUE(walked.booted) << "no viewer window within " << bootLimitSeconds << " s\n" << walked.log;
    for (std::string const& difference : walked.differences)
        EXPECT_EQ(difference, "");
    EXPECT_EQ(rowClick, "");
    EXPECT_EQ(wrong, std::vector<std::string>());
    // How many guard rounds could be judged depends on how quickly the screen is
    // read: a busy machine reads it too seldom to judge any.
    EXPECT_EQ(guardWrong, std::vector<std::string>()) << guardJudged << " guard rounds judged";
    EXPECT_GT(judged, 0) << "every second click came after the target page showed";
    EXPECT_EQ(walked.log.find("exception in user code"), std::string::npos) << walked.log;
}
