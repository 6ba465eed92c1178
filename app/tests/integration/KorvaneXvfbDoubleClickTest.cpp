// A double click on the summary's "Start copy" under Xvfb, with busy processes
// beside the system: the source drive holds two FAT16 partitions and the target is
// larger, so the set-up asks whether to enlarge the last one, in a box as tall as
// the summary whose buttons would lie where "Start copy" was. Round after round
// Start copy is clicked twice, the second click 50 to 400 ms after the first: the
// question must then wait for its own answer (the copy screen shows no copy) and
// its Cancel must cancel, bringing back the copy screen from before the round.
// The target is never written.
#include "app/tests/integration/XvfbWalk.h"
#include "launcher/tests/support/ShellCommand.h"
#include "testsupport/ScratchDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace IntegrationResult;
using namespace XvfbWalk;

namespace {

// Milliseconds between the second click and the first, by round; each gap twice.
constexpr int gapsMs[] = { 50, 100, 150, 200, 250, 300, 350, 400 };
constexpr int roundsPerGap = 2;
// Native milliseconds the question must stay open after the second click, a box
// may take to show or to close, and the set-up to reach its question.
constexpr int questionWaitMs = 1000;
constexpr int showLimitMs = 10000;
constexpr int setupLimitMs = 10000;
// Processes kept busy beside the system while it runs.
constexpr int busyProcesses = 2;

constexpr uint64_t sourceBytes = 16 << 20;
constexpr uint64_t targetBytes = 32 << 20;
// The source's two partitions, in blocks: 4 MiB from 1 MiB, then the rest.
constexpr uint64_t firstStart = 2048;
constexpr uint64_t firstBlocks = 8192;
constexpr uint64_t secondStart = firstStart + firstBlocks;
constexpr uint64_t secondBlocks = (sourceBytes >> 9) - secondStart;

// Areas that only the summary covers and only the question covers, wherever the
// question stands; the copy screen's middle, where a running copy shows its
// progress (without the buttons, whose focus and pointer looks may change).
constexpr Area summaryOnly = { 200, 150, 440, 160 };
constexpr Area questionOnly = { 162, 200, 174, 260 };
constexpr Area copyPage = { 20, 190, 560, 420 };
// The question's Cancel: its column, and how far above the box's lowest row its
// middle lies.
constexpr int cancelX = 430;
constexpr int cancelAboveBottom = 23;

ShellResult tool(std::string const& command)
{
    return shell(bounded(command));
}

// Two FAT16 partitions in the zero image; empty when it worked, else the step that failed.
std::string makeSource(std::string const& image)
{
    std::string const table = "label: dos\nstart=" + std::to_string(firstStart)
        + ", size=" + std::to_string(firstBlocks) + ", type=6\nstart=" + std::to_string(secondStart)
        + ", size=" + std::to_string(secondBlocks) + ", type=6\n";
    if (tool("sh -c " + quoted("printf '%s' " + quoted(table) + " | sfdisk " + quoted(image))).status != 0)
        return "sfdisk could not write the table";
    for (auto const& [start, blocks] : { std::pair(firstStart, firstBlocks), std::pair(secondStart, secondBlocks) }) {
        if (tool("mkfs.fat -F 16 -s 1 --offset " + std::to_string(start) + " " + quoted(image) + " "
                 + std::to_string(blocks / 2))
                .status
            != 0)
            return "mkfs.fat failed";
    }
    return "";
}

// Whether every byte of the file is zero.
bool allZero(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 16);
    while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0) {
        if (std::any_of(block.begin(), block.begin() + in.gcount(), [](char c) { return c != 0; }))
            return false;
    }
    return true;
}

// True when the area differs from the screen without the question throughout
// limitMs (native).
bool staysOpen(std::string const& window, ScreenBoot::Screen const& without, Area area, int limitMs)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs * KORVANE_TIME_SCALE);
    while (std::chrono::steady_clock::now() < end) {
        ScreenBoot::Screen const now = shot(window);
        if (now.width() > 1 && sameArea(now, without, area))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Where the open question's Cancel is: the box moves up or down only, and its
// lowest row is the lowest that differs from the screen without it in Cancel's
// column. Nothing when no row differs.
bool cancelSpot(ScreenBoot::Screen const& shown, ScreenBoot::Screen const& without, Spot* at)
{
    for (int y = ScreenBoot::screenHeight - 1; y >= 0; --y) {
        if (shown.at(cancelX, y) != without.at(cancelX, y)) {
            *at = { cancelX, y - cancelAboveBottom };
            return true;
        }
    }
    return false;
}

// The rounds; what went wrong in them (the first round that went wrong ends them).
std::vector<std::string> doubleClicks(Session& session, std::string const& target)
{
    std::string const& window = session.window();
    ScreenBoot::Screen const without = shot(window);
    std::vector<std::string> lost;
    if (without.width() <= 1)
        return { "no screenshot of the copy screen" };
    int round = 0;
    for (int gap : gapsMs) {
        for (int again = 0; again < roundsPerGap && lost.empty(); ++again, ++round) {
            std::string const name = "round " + std::to_string(round) + " (" + std::to_string(gap) + " ms)";
            session.click(startButton);
            if (!awaitArea(window, without, summaryOnly, false, showLimitMs)) {
                lost.push_back(name + ": Start opened no summary");
                break;
            }
            awaitBoxReady();
            session.click(startCopyButton);
            std::this_thread::sleep_for(std::chrono::milliseconds(gap));
            session.click(startCopyButton);
            if (!awaitArea(window, without, questionOnly, false, setupLimitMs)) {
                lost.push_back(name + ": no question after Start copy");
                break;
            }
            if (!staysOpen(window, without, questionOnly, questionWaitMs)) {
                lost.push_back(name + ": the second click answered the question");
                break;
            }
            Spot cancel {};
            if (!cancelSpot(shot(window), without, &cancel)) {
                lost.push_back(name + ": the question shows no lowest row");
                break;
            }
            session.click(cancel);
            // Cancelled, nothing started: the copy screen is the one from before the
            // round, and the target still holds nothing but zeros.
            if (!awaitArea(window, without, copyPage, true, showLimitMs))
                lost.push_back(name + ": Cancel on the question did not bring back the copy screen from before");
            else if (!allZero(target))
                lost.push_back(name + ": a copy wrote to the target");
        }
    }
    return lost;
}

}

TEST(KorvaneXvfbDoubleClick, ASecondClickOnStartCopyLeavesTheNextQuestionOpen)
{
    for (char const* tool : { "Xvfb", "xdotool", "xwd", "convert", "sfdisk", "mkfs.fat" }) {
        if (!haveCommand(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    TestKit::ScratchDir const scratch("korvane-xvfb-double");
    ASSERT_TRUE(scratch.made());
    std::filesystem::path const base = scratch.path();
    std::string const source = (base / "fixture.img").string();
    std::string const target = (base / "target.img").string();
    for (auto const& [path, bytes] : { std::pair(source, sourceBytes), std::pair(target, targetBytes) }) {
        std::ofstream(path).close();
        std::filesystem::resize_file(path, bytes);
    }
    ASSERT_EQ(makeSource(source), "");
    std::string const sourceBefore = readText(source);

    std::vector<std::string> lost;
    ProductWalk walked;
    {
        BusyProcesses const busy(busyProcesses, HostProgram::timeLimit(walkLimitSeconds + bootLimitSeconds));
        EXPECT_EQ(busy.count(), size_t(busyProcesses));
        walked = walkDrives(
            base, { source, target }, [&](Session& session) { return toCopyScreen(session); },
            [&](Session& session) { lost = doubleClicks(session, target); });
    }
    bool const targetUntouched = allZero(target);
    bool const sourceUnchanged = readText(source) == sourceBefore;

    ASSERT_TRUE(walked.booted) << "no viewer window within " << bootLimitSeconds << " s\n" << walked.log;
    for (std::string const& difference : walked.differences)
        EXPECT_EQ(difference, "");
    EXPECT_EQ(lost, std::vector<std::string>());
    EXPECT_TRUE(targetUntouched) << "a copy wrote to the target";
    EXPECT_TRUE(sourceUnchanged);
    EXPECT_EQ(walked.log.find("exception in user code"), std::string::npos) << walked.log;
}
