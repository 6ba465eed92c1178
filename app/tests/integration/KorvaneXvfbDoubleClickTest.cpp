// A double click on the summary's "Start copy" under Xvfb, in English and German,
// with busy processes beside the system: the source drive holds two FAT16
// partitions and the target is larger, so the set-up asks whether to enlarge the
// last one, in a box whose buttons would lie where "Start copy" was. At nine
// points of Start copy (its left edge, middle and right edge in its top row, its
// middle row and its bottom row) it is clicked twice, the second click 150 to
// 400 ms after the first: the question must then wait for its own answer (the
// copy screen shows no copy) and its Cancel must cancel, bringing back the copy
// screen from before the round. No copy is ever set up (korvane.log has no set-up
// line) and the target is never written.
#include "app/tests/integration/ProductPacket.h"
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

// Milliseconds between the second click and the first, taken in turn from point
// to point (in the product's time: under emulation it runs KORVANE_TIME_SCALE
// times slower, and the second click comes that much later), and the rounds at
// each point (the walk's time is the suite's).
constexpr int gapsMs[] = { 150, 275, 400 };
constexpr int roundsPerPoint = 1;
// Native milliseconds the question must stay open after the second click, a box
// may take to show or to close, and the set-up to reach its question.
constexpr int questionWaitMs = 600;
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

// What the line the set-up writes to korvane.log starts with.
constexpr char const* setupLine = "Korvane copy setup";

// Where the boxes stand in a language: the summary's Start copy (edges included),
// and an area that only the question covers, wherever it stands.
struct Language {
    char const* name;
    // The installed language line's word; empty for the product as built.
    char const* installed;
    Area startCopy;
    Area questionOnly;
};
constexpr Language languages[] = {
    { "English", "", { 308, 300, 445, 320 }, { 162, 200, 174, 260 } },
    { "German", "Deutsch", { 305, 300, 459, 320 }, { 148, 200, 160, 260 } },
};

// An area that only the summary covers; the copy screen's middle, where a running
// copy shows its progress (without the buttons, whose focus and pointer looks may
// change).
constexpr Area summaryOnly = { 200, 150, 440, 160 };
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

// The nine points of a button: left edge, middle and right edge of its top row,
// its middle row and its bottom row.
std::vector<Spot> ninePoints(Area button)
{
    std::vector<Spot> points;
    for (int y : { button.top, (button.top + button.bottom) / 2, button.bottom }) {
        for (int x : { button.left, (button.left + button.right) / 2, button.right })
            points.push_back({ x, y });
    }
    return points;
}

// Two clicks at one point, gapMs apart, as a hand that does not move makes them.
void doubleClick(Session& session, Spot at, int gapMs)
{
    char gap[16];
    std::snprintf(gap, sizeof gap, "%d.%03d", gapMs / 1000, gapMs % 1000);
    std::string const window = session.window();
    session.xdotool("mousemove --window " + window + " " + std::to_string(at.x) + " " + std::to_string(at.y)
                    + " click 1 sleep " + gap + " click 1 mousemove --window " + window + " "
                    + std::to_string(restingSpot.x) + " " + std::to_string(restingSpot.y));
}

// The rounds; what went wrong in them (the first round that went wrong ends them).
std::vector<std::string> doubleClicks(Session& session, Language const& language, std::string const& target)
{
    std::string const& window = session.window();
    ScreenBoot::Screen const without = shot(window);
    if (without.width() <= 1)
        return { "no screenshot of the copy screen" };
    std::vector<Spot> const points = ninePoints(language.startCopy);
    int round = 0;
    for (Spot const point : points) {
        for (int again = 0; again < roundsPerPoint; ++again, ++round) {
            int const gap = gapsMs[round % std::size(gapsMs)] * KORVANE_TIME_SCALE;
            std::string const name = "round " + std::to_string(round) + " at " + std::to_string(point.x) + ","
                + std::to_string(point.y) + " (" + std::to_string(gap) + " ms)";
            session.click(startButton);
            if (!awaitArea(window, without, summaryOnly, false, showLimitMs))
                return { name + ": Start opened no summary" };
            awaitBoxReady(window);
            doubleClick(session, point, gap);
            if (!awaitArea(window, without, language.questionOnly, false, setupLimitMs))
                return { name + ": no question after Start copy" };
            if (!staysOpen(window, without, language.questionOnly, questionWaitMs))
                return { name + ": the second click answered the question" };
            Spot cancel {};
            if (!cancelSpot(shot(window), without, &cancel))
                return { name + ": the question shows no lowest row" };
            session.click(cancel);
            // Cancelled, nothing started: the copy screen is the one from before the
            // round, and the target still holds nothing but zeros.
            if (!awaitArea(window, without, copyPage, true, showLimitMs))
                return { name + ": Cancel on the question did not bring back the copy screen from before" };
            if (!allZero(target))
                return { name + ": a copy wrote to the target" };
        }
    }
    return {};
}

void expectNoSecondClickAnswers(Language const& language)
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
    std::string const logPath = (base / "choice.log").string();
    std::string const logs = (base / "logs").string();
    std::vector<std::string> arguments = { "--log", logPath, "--logs", logs, "--drive", source, "--drive", target };
    if (*language.installed) {
        std::string const packet = (base / "product.packet").string();
        std::string error;
        ASSERT_TRUE(writeProductPacket(packet, language.installed, error)) << error;
        arguments.insert(arguments.begin(), { "--packet", packet });
    }
    arguments.push_back("run");

    std::vector<std::string> lost;
    ProductWalk walked;
    {
        BusyProcesses const busy(busyProcesses, HostProgram::timeLimit(walkLimitSeconds + bootLimitSeconds));
        EXPECT_EQ(busy.count(), size_t(busyProcesses));
        walked = walkProduct(
            arguments, logPath, logs + "/korvane.log", [&](Session& session) { return toCopyScreen(session); },
            [&](Session& session) { lost = doubleClicks(session, language, target); });
    }
    std::string const written = readText(logs + "/korvane.log");

    ASSERT_TRUE(walked.booted) << "no viewer window within " << bootLimitSeconds << " s\n" << walked.log;
    for (std::string const& difference : walked.differences)
        EXPECT_EQ(difference, "");
    EXPECT_EQ(lost, std::vector<std::string>());
    EXPECT_EQ(written.find(setupLine), std::string::npos) << written;
    EXPECT_TRUE(allZero(target)) << "a copy wrote to the target";
    EXPECT_TRUE(readText(source) == sourceBefore);
    EXPECT_EQ(walked.log.find("exception in user code"), std::string::npos) << walked.log;
}

}

TEST(KorvaneXvfbDoubleClick, ASecondClickOnStartCopyLeavesTheNextQuestionOpenInEnglish)
{
    expectNoSecondClickAnswers(languages[0]);
}

TEST(KorvaneXvfbDoubleClick, ASecondClickOnStartCopyLeavesTheNextQuestionOpenInGerman)
{
    expectNoSecondClickAnswers(languages[1]);
}
