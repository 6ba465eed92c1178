// A drive copy as a new user makes it under Xvfb: choice boots the system with a
// source image file holding a partition table and a FAT16 volume with a few files
// and a larger, zero target; xdotool walks the wizard (drive to drive, source,
// target, options). First, round after round, a hurried user clicks Start and the
// summary's "Start copy" the moment the summary takes clicks: each time the set-up must
// go on past the drives' locks to its next question (whether to enlarge the
// target) within seconds, and Escape cancels it. Then the copy starts, Return held
// for two seconds takes the partition-table adjustment's recommended settings and
// answers nothing more: the box with the new signature stays open until a fresh
// Return, and the report closes. The questions, the signature's box, the report and
// the copy screen after it must match the PNGs kept
// beside this file (KORVANE_UPDATE_EXPECTED=1 writes them anew). Then the viewer's
// window is destroyed from outside (xdotool windowclose, as a forced close): a new
// window asks whether to end the program, and Return ends choice. Afterwards the
// target passes sfdisk's and fsck.fat's checks, its files read back equal the
// originals, and the source is what it was.
#include "app/tests/integration/FatCopyFixture.h"
#include "app/tests/integration/XvfbWalk.h"
#include "testsupport/ScratchDir.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace IntegrationResult;
using namespace XvfbWalk;
using FatCopyFixture::sourceBytes;
using FatCopyFixture::targetBytes;

namespace {

// Where a stopped copy got to differs from run to run: the blocks done, the
// percentage and the progress bar.
Area const copyProgress = { 95, 218, 180, 282 };
// The run indicator's part right of that, up to the left edge of the boxes that
// show over it: it holds the frame it showed when the copy stopped. The stop
// question and the stopped copy's report stand further right and leave more of it
// in sight.
constexpr Area runIndicatorSliver = { 181, 216, 194, 254 };
constexpr Area runIndicatorWide = { 181, 216, 203, 254 };
// The progress bar and the status line, up to the left edge of a box that shows
// over them.
Area progressBeside(int boxLeft)
{
    return { 150, 315, boxLeft - 1, 360 };
}

// The new disk signature in its box, drawn anew for each copy; the copy screen's
// status line and progress bar below it move sideways with the width of the times.
constexpr Area newSignature = { 230, 245, 372, 262 };
constexpr Area statusBelowBox = { 150, 312, 270, 362 };
// Native milliseconds a key is held where one press must answer one box alone.
constexpr int holdKeyMs = 2000;

// Rounds of Start and "Start copy" clicked at once, each cancelled at the question
// that follows the set-up's locks.
constexpr int fastStartRounds = 50;
// Native milliseconds a box may take to show or to close, and the set-up to reach
// its next question.
constexpr int showLimitMs = 10000;
constexpr int setupLimitMs = 10000;
// Areas that only the copy summary covers, only the resize question covers, and
// the middle of the screen, where the quit question shows.
constexpr Area summaryOnly = { 200, 150, 440, 160 };
constexpr Area resizeOnly = { 162, 180, 174, 300 };
constexpr Area middle = { 300, 235, 340, 245 };
// Native seconds choice may take to end after the quit answer.
constexpr int endLimitSeconds = 30;

std::string lastLine(std::string const& text)
{
    size_t const end = text.find_last_not_of("\r\n");
    if (end == std::string::npos)
        return "";
    size_t const start = text.rfind('\n', end);
    size_t const first = start == std::string::npos ? 0 : start + 1;
    return text.substr(first, end - first + 1);
}

// The rounds; what went wrong in them (the first round that went wrong ends them).
std::vector<std::string> fastStarts(Session& session, std::string const& appLog)
{
    std::string const& window = session.window();
    ScreenBoot::Screen const without = shot(window);
    auto const began = std::chrono::steady_clock::now();
    std::vector<std::string> lost;
    for (int round = 0; round < fastStartRounds && without.width() > 1 && lost.empty(); ++round) {
        std::string const name = "round " + std::to_string(round);
        session.click(startButton);
        if (!awaitArea(window, without, summaryOnly, false, showLimitMs)) {
            lost.push_back(name + ": Start opened no summary (the log ends: " + lastLine(readText(appLog)) + ")");
            break;
        }
        awaitBoxReady(window);
        session.click(startCopyButton);
        if (!awaitArea(window, without, resizeOnly, false, setupLimitMs)) {
            lost.push_back(name + ": no question after Start copy (the log ends: " + lastLine(readText(appLog)) + ")");
            break;
        }
        // The summary closed as the question opened.
        awaitBoxReady(window);
        session.key("Escape");
        if (!awaitArea(window, without, resizeOnly, true, showLimitMs))
            lost.push_back(name + ": the question stayed open");
        // The window below shows again before the answer has run, and a click made
        // while it runs was aimed at the question: the next Start waits as a user
        // would, until the screen is still and past the guard.
        awaitBoxReady(window);
    }
    std::printf(
        "%d fast starts took %lld s\n", fastStartRounds,
        (long long)std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count());
    return lost;
}

// Destroys the window: true when a new one shows the quit question, which Return
// then answers.
bool closeByForce(Session& session)
{
    std::string const& window = session.window();
    ScreenBoot::Screen const before = shot(window);
    session.xdotool("windowclose " + window);
    std::string reopened;
    session.host().waitUntil(
        [&] {
            reopened = DisplayBoot::commandText(bounded("xdotool search --onlyvisible --class korvane-view")
                                                + " 2>/dev/null | head -n 1");
            return !reopened.empty() && reopened != window && awaitArea(reopened, before, middle, false, 0);
        },
        showLimitMs / 1000);
    if (reopened.empty() || reopened == window)
        return false;
    // The question takes keys once it is drawn whole and its guard has passed.
    awaitBoxReady(reopened);
    session.xdotool("windowfocus --sync " + reopened + " key Return");
    session.host().waitUntil({}, endLimitSeconds);
    return true;
}

bool toolsMissing(std::initializer_list<char const*> tools, std::string* missing)
{
    for (char const* tool : tools) {
        if (!haveCommand(tool)) {
            *missing = tool;
            return true;
        }
    }
    return false;
}

}

TEST(KorvaneXvfbCopy, ADriveCopiedFromTheWindowAfterFastStartsPassesTheChecks)
{
    std::string missing;
    if (toolsMissing({ "Xvfb", "xdotool", "xwd", "convert", "sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "mmd" },
                     &missing))
        GTEST_SKIP() << missing << " is not installed";
    std::filesystem::path const base = TestKit::temporaryDirectory() + "/korvane-xvfb-copy-" + std::to_string(getpid());
    std::filesystem::create_directories(base);
    // Their names are what the drive tables show as the product.
    std::string const source = (base / "fixture.img").string();
    std::string const target = (base / "target.img").string();
    for (auto const& [path, bytes] : { std::pair(source, sourceBytes), std::pair(target, targetBytes) }) {
        std::ofstream(path).close();
        std::filesystem::resize_file(path, bytes);
    }
    std::string const made = FatCopyFixture::makeSource(source, base);
    ASSERT_EQ(made, "");
    std::string const sourceBefore = readText(source);
    std::string const appLog = (base / "logs" / "korvane.log").string();

    std::vector<std::string> lost;
    bool reopened = false;
    auto const steps = [&](Session& session) {
        // Up to the summary the walk is that of korvane_xvfb_test, whose kept
        // screens show other drive sizes: here those steps only have to show.
        std::vector<Step> steps = toCopyScreen(session);
        steps.insert(steps.end(),
                     {
                         { [&] {
                              lost = fastStarts(session, appLog);
                              session.click(startButton);
                          },
                           "korvane-copy-summary" },
                         // The target is larger: Return takes the offered enlargement.
                         { [&] { session.click(startCopyButton); }, "korvane-copy-resize" },
                         // The copy screen changes each second while the copy runs; at its
                         // end the adjustment question shows over it.
                         { [&] { session.key("Return"); }, "korvane-copy-adjust", scanSettleMs, { copyTimes } },
                         // Return takes the recommended settings, which give the target a
                         // new disk signature; the box that says so, then the report. The
                         // key held on while the keyboard repeats it answers that box not.
                         { [&] { session.holdKey("Return", holdKeyMs); },
                           "korvane-copy-signature",
                           settleMs,
                           { copyTimes, newSignature, statusBelowBox } },
                         { [&] { session.key("Return"); },
                           "korvane-copy-report",
                           settleMs,
                           { copyTimes, reportElapsed, reportRunIndicator } },
                         // New copy closes the report and goes back to the start.
                         { [&] { session.click(newCopyButton); }, "korvane-copy-new" },
                     });
        return steps;
    };
    ProductWalk const run = walkDrives(base, { source, target }, steps,
                                       [&](Session& session) { reopened = closeByForce(session); });
    std::vector<std::string> const faults = run.booted ? FatCopyFixture::checkGrownTarget(target, base)
                                                       : std::vector<std::string>();
    bool const sourceUnchanged = readText(source) == sourceBefore;
    std::filesystem::remove_all(base);

    ASSERT_TRUE(run.booted) << "no viewer window within " << bootLimitSeconds << " s\n" << run.log;
    for (std::string const& difference : run.differences)
        EXPECT_EQ(difference, "");
    for (std::string const& fault : faults)
        ADD_FAILURE() << fault;
    EXPECT_EQ(lost, std::vector<std::string>());
    EXPECT_TRUE(reopened) << "no new window with the quit question after the window was destroyed";
    EXPECT_TRUE(run.ended) << "choice did not end after the quit answer";
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(sourceUnchanged);
    EXPECT_EQ(run.log.find("exception in user code"), std::string::npos) << run.log;
}

// Stop in the copy's middle, then "wipe": while the questions after the stop are
// open, Back and Start stay disabled (a click on either changes nothing), and the
// copy screen stays under the box that follows the wipe; the target that the
// stopped copy wrote has no partition table left, and the source is what it was.
TEST(KorvaneXvfbCopy, StopAndWipeHoldBackAndStartUntilTheReport)
{
    std::string missing;
    if (toolsMissing({ "Xvfb", "xdotool", "xwd", "convert", "sfdisk" }, &missing))
        GTEST_SKIP() << missing << " is not installed";
    std::filesystem::path const base = TestKit::temporaryDirectory() + "/korvane-xvfb-stop-" + std::to_string(getpid());
    std::filesystem::create_directories(base);
    // Large enough that the copy still runs when Cancel is clicked right after the start.
    constexpr uint64_t driveBytes = uint64_t(16) << 30;
    std::string const source = (base / "fixture.img").string();
    std::string const target = (base / "target.img").string();
    for (std::string const& path : { source, target }) {
        std::ofstream(path).close();
        std::filesystem::resize_file(path, driveBytes);
        ASSERT_EQ(run("echo 'label: dos\nstart=2048, type=6' | sfdisk " + quoted(path)), 0);
    }
    std::string const sourceTable = DisplayBoot::commandText(bounded("sfdisk --dump " + quoted(source))
                                                             + " 2>/dev/null");

    // The cancel question's button that stops the copy, and the wipe question's
    // button that wipes.
    constexpr Spot stopButton = { 366, 268 };
    constexpr Spot wipeButton = { 262, 333 };
    // How far the stopped copy got and how long it ran differ from run to run.
    constexpr Area stoppedBlocks = { 238, 276, 426, 290 };
    constexpr Area stoppedElapsed = { 300, 320, 426, 334 };
    ProductWalk const walked = walkDrives(base, { source, target }, [&](Session& session) {
        std::vector<Step> steps = toCopyScreen(session);
        steps.insert(
            steps.end(),
            {
                { [&] { session.click(startButton); }, "(summary)" },
                // The copy starts, and Cancel, once the summary has gone, asks
                // whether to stop it (a click while the summary's answer runs was
                // aimed at the summary and is dropped).
                { [&] {
                     ScreenBoot::Screen const withSummary = shot(session.window());
                     session.click(startCopyButton);
                     awaitArea(session.window(), withSummary, summaryOnly, false, showLimitMs);
                     session.click(startButton);
                 },
                  "korvane-stop-question",
                  settleMs,
                  { copyTimes, copyProgress, runIndicatorWide, progressBeside(263) } },
                { [&] { session.click(stopButton); },
                  "korvane-stop-wipe",
                  settleMs,
                  { copyTimes, copyProgress, runIndicatorSliver, progressBeside(195) } },
                // Back and Start are held: after the wipe the report shows over the
                // copy screen.
                { [&] {
                     session.click(backButton);
                     session.click(startButton);
                     session.click(wipeButton);
                 },
                  "korvane-stop-wiped",
                  settleMs,
                  { copyTimes, copyProgress, runIndicatorWide, progressBeside(263), stoppedBlocks, stoppedElapsed } },
            });
        return steps;
    });
    std::string const targetTable = DisplayBoot::commandText(bounded("sfdisk --dump " + quoted(target)) + " 2>&1");
    std::string const sourceAfter = DisplayBoot::commandText(bounded("sfdisk --dump " + quoted(source))
                                                             + " 2>/dev/null");
    std::filesystem::remove_all(base);

    ASSERT_TRUE(walked.booted) << "no viewer window within " << bootLimitSeconds << " s\n" << walked.log;
    for (std::string const& difference : walked.differences)
        EXPECT_EQ(difference, "");
    EXPECT_EQ(targetTable.find("start="), std::string::npos) << "the stopped copy's target keeps a table:\n"
                                                             << targetTable;
    EXPECT_EQ(sourceAfter, sourceTable);
    EXPECT_EQ(walked.log.find("exception in user code"), std::string::npos) << walked.log;
}

// A partition imaged to an image volume, then restored onto a smaller drive's
// partition: the restore is refused before it writes, the failure box says why,
// the report says nothing was restored, and the smaller drive keeps every byte.
TEST(KorvaneXvfbCopy, AnImageLargerThanTheTargetPartitionIsRefused)
{
    std::string missing;
    if (toolsMissing({ "Xvfb", "xdotool", "xwd", "convert", "sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "mmd" },
                     &missing))
        GTEST_SKIP() << missing << " is not installed";
    std::filesystem::path const base = TestKit::temporaryDirectory() + "/korvane-xvfb-toolarge-"
        + std::to_string(getpid());
    std::filesystem::create_directories(base / "images");
    std::string const source = (base / "fixture.img").string();
    std::string const target = (base / "target.img").string();
    std::string const small = (base / "small.img").string();
    for (auto const& [path, bytes] :
         { std::pair(source, sourceBytes), std::pair(target, targetBytes), std::pair(small, sourceBytes) }) {
        std::ofstream(path).close();
        std::filesystem::resize_file(path, bytes);
    }
    ASSERT_EQ(FatCopyFixture::makeSource(source, base), "");
    // A 4 MB partition for the image of the fixture's 7 MB one.
    ASSERT_EQ(run("echo 'label: dos\nstart=2048, size=8192, type=6' | sfdisk " + quoted(small)), 0);
    ASSERT_EQ(run("mkfs.fat -F 16 -s 1 -n SMALL --offset 2048 " + quoted(small) + " 4096"), 0);
    std::string const smallBefore = readText(small);

    // The failure box shows over the copy screen, whose header names the image
    // volume's folder.
    constexpr Area headerSource = { 80, 80, 355, 96 };
    // The image report has more lines than a drive copy's: its New copy stands lower.
    constexpr Spot imageReportNewCopy = { 220, 371 };
    // The name field's caret after the "p" blinks while the field has the focus:
    // unmasked, the screen never holds still.
    constexpr Area nameCaret = { 382, 221, 383, 233 };
    ProductWalk const walked = walkDrives(
        base, { source, target, small },
        [&](Session& session) {
            return std::vector<Step> {
                // Partition 1 of drive 1 to an image "p" on the image volume.
                { [] {}, "(welcome)" },
                { [&] { session.key("Return"); }, "(step 0)" },
                { [&] {
                     session.click({ 105, 277 });
                 },
                  "(partition source)" },
                { [&] {
                     session.click({ 209, 343 });
                 },
                  "(image target)" },
                { [&] { session.click(firstNextButton); }, "(source drives)", scanSettleMs },
                { [&] {
                     session.click({ 27, 191 });
                 },
                  "(drive 1)" },
                { [&] {
                     session.click({ 100, 233 });
                 },
                  "(partition 1)" },
                { [&] { session.click(nextButton); }, "(image volumes)" },
                { [&] {
                     session.click({ 27, 202 });
                 },
                  "(other volumes)" },
                { [&] {
                     session.click({ 100, 286 });
                 },
                  "(image volume)" },
                { [&] {
                     session.click({ 490, 227 });
                     session.key("p");
                 },
                  "(image name)",
                  settleMs,
                  { nameCaret } },
                { [&] { session.click(nextButton); }, "(options)" },
                { [&] { session.click(nextButton); }, "(copy screen)" },
                { [&] { session.click(startButton); }, "(summary)" },
                { [&] { session.click(startCopyButton); }, "(image made)", scanSettleMs, { copyTimes } },
                // The image "p" onto partition 1 of the small drive.
                { [&] { session.click(imageReportNewCopy); }, "(new copy)" },
                { [&] {
                     session.click({ 105, 343 });
                 },
                  "(image source)" },
                { [&] {
                     session.click({ 209, 277 });
                 },
                  "(partition target)" },
                { [&] { session.click(firstNextButton); }, "(image volumes again)" },
                { [&] {
                     session.click({ 27, 202 });
                 },
                  "(other volumes again)" },
                { [&] {
                     session.click({ 100, 286 });
                 },
                  "(image volume again)" },
                { [&] {
                     session.click({ 400, 216 });
                 },
                  "(image p)" },
                { [&] { session.click(nextButton); }, "(target drives)" },
                { [&] {
                     session.click({ 27, 191 });
                 },
                  "(drive 3)" },
                { [&] {
                     session.click({ 100, 284 });
                 },
                  "(its partition)" },
                { [&] { session.click(nextButton); }, "(restore options)" },
                { [&] { session.click(nextButton); }, "(restore copy screen)" },
                { [&] { session.click(startButton); }, "(restore summary)" },
                { [&] {
                     session.click({ 425, 341 });
                 },
                  "korvane-image-too-large",
                  scanSettleMs,
                  { copyTimes, headerSource } },
                // OK: the report follows, with no table to fit.
                { [&] { session.key("Return"); }, "(report)", settleMs, { copyTimes } },
            };
        },
        {}, { (base / "images").string() });
    bool const smallUnchanged = readText(small) == smallBefore;
    std::filesystem::remove_all(base);

    ASSERT_TRUE(walked.booted) << "no viewer window within " << bootLimitSeconds << " s\n" << walked.log;
    for (std::string const& difference : walked.differences)
        EXPECT_EQ(difference, "");
    EXPECT_TRUE(smallUnchanged) << "the refused restore wrote to the small drive";
    EXPECT_EQ(walked.log.find("exception in user code"), std::string::npos) << walked.log;
}
