// A drive copy as a new user makes it under Xvfb: choice boots the system with a
// source image file holding a partition table and a FAT16 volume with a few files
// and a larger, zero target; xdotool walks the wizard (drive to drive, source,
// target, options), starts the copy, answers the partition-table adjustment with
// the recommended settings and closes the report. The question, the report and
// the copy screen after it must match the PNGs kept beside this file
// (KORVANE_UPDATE_EXPECTED=1 writes them anew). Afterwards the target passes
// sfdisk's and fsck.fat's checks, its files read back equal the originals, and
// the source is what it was.
#include "app/tests/integration/FatCopyFixture.h"
#include "app/tests/integration/XvfbWalk.h"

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
const Area copyProgress = { 95, 218, 180, 282 };
// The progress bar and the status line, up to the left edge of a box that shows
// over them.
Area progressBeside(int boxLeft)
{
    return { 150, 315, boxLeft - 1, 360 };
}

// One boot of the product on the drives given, its logs in base.
ProductWalk walkProduct(std::filesystem::path const& base, std::vector<std::string> const& drives,
                        std::function<std::vector<Step>(Session&)> const& stepsFor)
{
    std::string const logPath = (base / "choice.log").string();
    std::string const logs = (base / "logs").string();
    std::vector<std::string> arguments = { "--log", logPath, "--logs", logs };
    for (std::string const& drive : drives)
        arguments.insert(arguments.end(), { "--drive", drive });
    arguments.push_back("run");
    return XvfbWalk::walkProduct(arguments, logPath, logs + "/korvane.log", stepsFor);
}

// The steps from the welcome screen to the copy screen of drive 1 onto drive 2.
std::vector<Step> toCopyScreen(Session& session)
{
    return {
        { [] {}, "(welcome)" },
        { [&] { session.key("Return"); }, "(step 0)" },
        { [&] { session.click(firstNextButton); }, "(step 1)", scanSettleMs },
        { [&] { session.click(firstDriveRow); }, "(source chosen)" },
        { [&] { session.click(nextButton); }, "(step 2)" },
        { [&] { session.click(secondDriveRow); }, "(target chosen)" },
        { [&] { session.click(nextButton); }, "(step 3)" },
        { [&] { session.click(nextButton); }, "(step 4)" },
    };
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

TEST(KorvaneXvfbCopy, ADriveCopiedFromTheWindowPassesTheChecks)
{
    std::string missing;
    if (toolsMissing({ "Xvfb", "xdotool", "xwd", "convert", "sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "mmd" },
                     &missing))
        GTEST_SKIP() << missing << " is not installed";
    std::filesystem::path const base = "/tmp/korvane-xvfb-copy-" + std::to_string(getpid());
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

    ProductWalk const run = walkProduct(base, { source, target }, [](Session& session) {
        // Up to the summary the walk is that of korvane_xvfb_test, whose kept
        // screens show other drive sizes: here those steps only have to show.
        std::vector<Step> steps = toCopyScreen(session);
        steps.insert(
            steps.end(),
            {
                { [&] { session.click(startButton); }, "korvane-copy-summary" },
                // The target is larger: Return takes the offered enlargement.
                { [&] { session.click(startCopyButton); }, "korvane-copy-resize" },
                // The copy screen changes each second while the copy runs; at its
                // end the adjustment question shows over it.
                { [&] { session.key("Return"); }, "korvane-copy-adjust", scanSettleMs, { copyTimes } },
                // Return takes the recommended settings, which give the target a
                // new disk signature; the box that says so, then the report.
                { [&] { session.key("Return"); }, "(signature)", settleMs, { copyTimes } },
                { [&] { session.key("Return"); }, "korvane-copy-report", settleMs, { copyTimes, reportElapsed } },
                // New copy closes the report and goes back to the start.
                { [&] { session.click(newCopyButton); }, "korvane-copy-new" },
            });
        return steps;
    });
    std::vector<std::string> const faults = run.booted ? FatCopyFixture::checkGrownTarget(target, base)
                                                       : std::vector<std::string>();
    bool const sourceUnchanged = readText(source) == sourceBefore;
    std::filesystem::remove_all(base);

    ASSERT_TRUE(run.booted) << "no viewer window within " << bootLimitSeconds << " s\n" << run.log;
    for (std::string const& difference : run.differences)
        EXPECT_EQ(difference, "");
    for (std::string const& fault : faults)
        ADD_FAILURE() << fault;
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
    std::filesystem::path const base = "/tmp/korvane-xvfb-stop-" + std::to_string(getpid());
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
    ProductWalk const walked = walkProduct(base, { source, target }, [&](Session& session) {
        std::vector<Step> steps = toCopyScreen(session);
        steps.insert(steps.end(),
                     {
                         { [&] { session.click(startButton); }, "(summary)" },
                         // The copy starts, and Cancel at once asks whether to stop it.
                         { [&] {
                              session.click(startCopyButton);
                              session.click(startButton);
                          },
                           "korvane-stop-question",
                           settleMs,
                           { copyTimes, copyProgress, progressBeside(263) } },
                         { [&] { session.click(stopButton); },
                           "korvane-stop-wipe",
                           settleMs,
                           { copyTimes, copyProgress, progressBeside(195) } },
                         // Back and Start are held: after the wipe the report shows over the
                         // copy screen.
                         { [&] {
                              session.click(backButton);
                              session.click(startButton);
                              session.click(wipeButton);
                          },
                           "korvane-stop-wiped",
                           settleMs,
                           { copyTimes, copyProgress, progressBeside(263), stoppedBlocks, stoppedElapsed } },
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
