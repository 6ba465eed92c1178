// The first run of a new user: `./korvane run` without drives offers the
// demonstration set its script makes (a source with FAT16, NTFS and FAT32
// volumes, a larger empty target, an image folder). choice boots with the
// script's arguments under Xvfb; the source page must list the set, and a
// used-area copy of the source onto the target, taken with the offered
// enlargement and the recommended adjustment, must end with the report and leave
// a target that sfdisk, fsck.fat and ntfsfix find sound, with the source as it was.
#include "app/tests/integration/XvfbWalk.h"
#include "testsupport/ScratchDir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace IntegrationResult;
using namespace XvfbWalk;

namespace {

// The options page's check boxes of the used-area copy and of verification.
constexpr Spot keenmoveCheck = { 26, 358 };
constexpr Spot verifyCheck = { 26, 246 };
// The summary's Start copy button when the box says that the copy will refuse
// a target too small for a file system.
constexpr Spot startCopyRefusedButton = { 380, 318 };
// The report's elapsed time in this report's layout.
constexpr Area elapsed = { 300, 320, 432, 334 };
// The same in the report of a copy refused before it began.
constexpr Area refusedElapsed = { 300, 306, 432, 320 };
// The sliver of the copy screen's run indicator left of that report: it holds the
// frame it showed when the copy was refused.
constexpr Area refusedRunIndicator = { 164, 216, 191, 254 };
// The Start button's label beside the refused copy's report: whether it still
// shows the pointer's look from the click that opened the summary depends on when
// the pointer's leave reached it.
constexpr Area startLabel = { 584, 442, 614, 456 };
// The new disk signature in its box, drawn anew for each copy.
constexpr Area newSignature = { 230, 245, 372, 262 };
// The copy screen's status line and progress bar move sideways with the width
// of the times beside them: below the signature box, and left of the report.
constexpr Area statusBelowBox = { 150, 312, 270, 362 };
constexpr Area statusLeftOfReport = { 150, 312, 194, 362 };
// The copy type's image tile on the target side; on the image target page the
// box that lists the volumes on no disk, the image folder's row among them, the
// list's horizontal scroll bar (its thumb follows the row's length) and the free
// space below the name field.
constexpr Spot imageTargetTile = { 209, 343 };
constexpr Spot otherVolumesBox = { 27, 202 };
constexpr Spot imageFolderRow = { 100, 269 };
constexpr Area imageFolderText = { 21, 261, 336, 277 };
constexpr Area imageFolderScroll = { 38, 331, 321, 346 };
constexpr Area imageFolderFree = { 372, 302, 490, 314 };

// What is wrong with the target: its table, and each volume as the table bounds it.
std::vector<std::string> checkTarget(std::string const& image, std::filesystem::path const& work)
{
    std::vector<std::string> faults;
    if (run("sfdisk --verify " + quoted(image)) != 0)
        faults.push_back("sfdisk --verify finds faults in the target's table");
    std::string const dump = DisplayBoot::commandText(bounded("sfdisk --dump " + quoted(image)) + " 2>/dev/null");
    std::regex const entry("start= *([0-9]+), size= *([0-9]+), type=([0-9a-f]+)");
    int volumes = 0;
    uint64_t lastEnd = 0;
    for (std::sregex_iterator found(dump.begin(), dump.end(), entry), end; found != end; ++found) {
        ++volumes;
        lastEnd = std::max<uint64_t>(lastEnd, std::stoull((*found)[1].str()) + std::stoull((*found)[2].str()));
        std::string const volume = (work / "volume.img").string();
        if (run("dd if=" + quoted(image) + " of=" + quoted(volume) + " bs=512 skip=" + (*found)[1].str()
                + " count=" + (*found)[2].str())
            != 0) {
            faults.push_back("dd could not cut out a volume");
            continue;
        }
        std::string const check = (*found)[3].str() == "7" ? "ntfsfix -n " : "fsck.fat -n ";
        if (run(check + quoted(volume)) != 0)
            faults.push_back(check + "finds faults in the volume at " + (*found)[1].str());
    }
    if (volumes != 3)
        faults.push_back("the target does not hold the three volumes: " + dump);
    // The enlargement took the last partition to the target's end.
    if (lastEnd != std::filesystem::file_size(image) / 512)
        faults.push_back("the last partition does not end at the target's end: " + dump);
    // The recommended adjustment gave the drive a signature of its own.
    if (dump.find("label-id: 0x") == std::string::npos || dump.find("label-id: 0x00000000") != std::string::npos)
        faults.push_back("the target has no disk signature of its own: " + dump);
    return faults;
}

// What a walk over the demonstration set left.
struct DemoOutcome {
    bool booted = false;
    std::vector<std::string> differences;
    std::vector<std::string> faults;
    bool sourceUnchanged = false;
    std::string log;
};

// Makes the demonstration set, boots choice on it under Xvfb (the target replaced
// by an empty image of targetBytes when that is not 0), walks the steps and
// checks the target.
DemoOutcome
demoWalk(uint64_t targetBytes, std::function<std::vector<Step>(Session&)> const& steps,
         std::function<std::vector<std::string>(std::string const&, std::filesystem::path const&)> const& check)
{
    DemoOutcome outcome;
    std::filesystem::path const base = TestKit::temporaryDirectory() + "/korvane-xvfb-demo-" + std::to_string(getpid());
    std::filesystem::create_directories(base);
    std::string const logPath = (base / "choice.log").string();
    std::string const logs = (base / "logs").string();
    std::istringstream lines(
        DisplayBoot::commandText(bounded(quoted(KORVANE_DEMO_SCRIPT) + " " + quoted((base / "demo").string()))));
    std::vector<std::string> arguments = { "--log", logPath, "--logs", logs };
    for (std::string line; std::getline(lines, line);)
        arguments.push_back(line);
    if (arguments.size() != 10) {
        outcome.faults.push_back("the demonstration set was not made");
        std::filesystem::remove_all(base);
        return outcome;
    }
    arguments.push_back("run");
    std::string const source = arguments[5];
    if (targetBytes != 0) {
        arguments[7] = (base / "small-target.img").string();
        std::ofstream(arguments[7]).close();
        std::filesystem::resize_file(arguments[7], targetBytes);
    }
    std::string const target = arguments[7];
    std::string const sourceBefore = readText(source);

    ProductWalk const walked = walkProduct(arguments, logPath, logs + "/korvane.log", steps);
    outcome.booted = walked.booted;
    outcome.differences = walked.differences;
    outcome.log = walked.log;
    if (outcome.booted)
        outcome.faults = check(target, base);
    outcome.sourceUnchanged = readText(source) == sourceBefore;
    std::filesystem::remove_all(base);
    return outcome;
}

void expectSound(DemoOutcome const& outcome)
{
    ASSERT_TRUE(outcome.booted) << "no viewer window within " << bootLimitSeconds << " s\n"
                                << (outcome.faults.empty() ? "" : outcome.faults.front()) << outcome.log;
    for (std::string const& difference : outcome.differences)
        EXPECT_EQ(difference, "");
    for (std::string const& fault : outcome.faults)
        ADD_FAILURE() << fault;
    EXPECT_TRUE(outcome.sourceUnchanged);
    EXPECT_EQ(outcome.log.find("exception in user code"), std::string::npos) << outcome.log;
}

// From the start to the options page with the first drive as the source and the
// second as the target, Keenmove (the used-area copy) switched on; the source
// page's screen is checked as sourceScreen.
std::vector<Step> upToKeenmove(Session& session, std::string const& sourceScreen)
{
    return {
        { [] {}, "(welcome)" },
        { [&] { session.key("Return"); }, "(step 0)" },
        { [&] { session.click(firstNextButton); }, sourceScreen, scanSettleMs },
        { [&] { session.click(firstDriveRow); }, "(source chosen)" },
        { [&] { session.click(nextButton); }, "(step 2)" },
        { [&] { session.click(secondDriveRow); }, "(target chosen)" },
        { [&] { session.click(nextButton); }, "(step 3)" },
        { [&] { session.click(keenmoveCheck); }, "(keenmove on)" },
    };
}

bool toolsMissing(std::string* missing)
{
    for (char const* tool : { "Xvfb", "xdotool", "xwd", "convert", "sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "mmd",
                              "mkntfs", "ntfscp", "ntfsfix" }) {
        if (!haveCommand(tool)) {
            *missing = tool;
            return true;
        }
    }
    return false;
}

}

TEST(KorvaneXvfbDemo, TheDemonstrationDisksAreOfferedAndCopySound)
{
    std::string missing;
    if (toolsMissing(&missing))
        GTEST_SKIP() << missing << " is not installed";
    expectSound(demoWalk(
        0,
        [](Session& session) {
            std::vector<Step> steps = upToKeenmove(session, "korvane-demo-source");
            std::vector<Step> const rest = {
                // Verified.
                { [&] { session.click(verifyCheck); }, "(verify on)" },
                { [&] { session.click(nextButton); }, "(step 4)" },
                { [&] { session.click(startButton); }, "(summary)" },
                { [&] { session.click(startCopyButton); }, "(resize)" },
                { [&] { session.key("Return"); }, "(adjust)", scanSettleMs, { copyTimes } },
                // The recommended adjustment gave the target a new signature: the box shows it.
                { [&] { session.key("Return"); },
                  "korvane-demo-signature",
                  settleMs,
                  { copyTimes, newSignature, statusBelowBox } },
                { [&] { session.key("Return"); },
                  "korvane-demo-report",
                  settleMs,
                  { copyTimes, elapsed, statusLeftOfReport } },
            };
            steps.insert(steps.end(), rest.begin(), rest.end());
            return steps;
        },
        checkTarget));
}

// The source onto a target of 64 MiB, which ends inside its NTFS volume: the
// summary says that the used-area copy will refuse to write a file system into
// less room than it takes, the copy does so, and the report after the failure
// box says that nothing was copied; the target is left as it was.
TEST(KorvaneXvfbDemo, ATargetTooSmallForAFileSystemIsRefused)
{
    std::string missing;
    if (toolsMissing(&missing))
        GTEST_SKIP() << missing << " is not installed";
    expectSound(demoWalk(
        64 << 20,
        [](Session& session) {
            std::vector<Step> steps = upToKeenmove(session, "(step 1)");
            std::vector<Step> const rest = {
                { [&] { session.click(nextButton); }, "(step 4)" },
                { [&] { session.click(startButton); }, "korvane-small-summary" },
                { [&] { session.click(startCopyRefusedButton); }, "(failed)", scanSettleMs, { copyTimes } },
                { [&] { session.key("Return"); },
                  "korvane-small-report",
                  settleMs,
                  { copyTimes, refusedElapsed, refusedRunIndicator, startLabel } },
            };
            steps.insert(steps.end(), rest.begin(), rest.end());
            return steps;
        },
        [](std::string const& image, std::filesystem::path const&) {
            std::vector<std::string> faults;
            if (run("cmp -n " + std::to_string(64 << 20) + " " + quoted(image) + " /dev/zero") != 0)
                faults.push_back("the target was written");
            return faults;
        }));
}

// The source drive onto an image: the image target page with the demonstration's
// image folder chosen. The folder's path and the host's free space differ from
// run to run and are painted over; nothing is written into the folder.
TEST(KorvaneXvfbDemo, TheImageTargetPageLooksAsKept)
{
    std::string missing;
    if (toolsMissing(&missing))
        GTEST_SKIP() << missing << " is not installed";
    expectSound(demoWalk(
        0,
        [](Session& session) {
            return std::vector<Step> {
                { [] {}, "(welcome)" },
                { [&] { session.key("Return"); }, "(step 0)" },
                // The image tile chosen: it alone stands out, and the arrow leads to it.
                { [&] { session.click(imageTargetTile); }, "korvane-image-tile" },
                { [&] { session.click(firstNextButton); }, "(step 1)", scanSettleMs },
                { [&] { session.click(firstDriveRow); }, "(source chosen)" },
                { [&] { session.click(nextButton); }, "(image page)" },
                { [&] { session.click(otherVolumesBox); }, "(other volumes)" },
                { [&] { session.click(imageFolderRow); },
                  "korvane-image-target",
                  settleMs,
                  { imageFolderText, imageFolderScroll, imageFolderFree } },
            };
        },
        [](std::string const&, std::filesystem::path const& work) {
            std::vector<std::string> faults;
            if (!std::filesystem::is_empty(work / "demo" / "images"))
                faults.push_back("the image folder was written to");
            return faults;
        }));
}
