// A drive copy from the window on a simulated machine, through the system's own
// drivers: choice boots QEMU's pc with a read-only AHCI disk holding a partition
// table and a FAT16 volume with files, and a larger empty IDE disk; xdotool walks
// the wizard from AHCI000 (the drive list's second row) onto IDE000, starts the
// copy and answers its questions. The sector copy keeps the target's size and
// leaves the copy as it is: the target then holds the source's bytes (cmp) and
// table (sfdisk). The used-area copy takes the enlargement and the recommended
// settings: the volume grew, is clean (fsck.fat) and holds the files (mcopy). The
// source chosen and the summary must match the PNGs kept beside this file
// (KORVANE_UPDATE_EXPECTED=1 writes them anew); the source image never changes.
#include "app/tests/integration/FatCopyFixture.h"
#include "app/tests/integration/XvfbWalk.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "testsupport/ScratchDir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace IntegrationResult;
using namespace XvfbWalk;
using FatCopyFixture::shellQuoted;

namespace {

// Native milliseconds the source page must stay the same after Next on step 0:
// on the machine the drive scan starts the disk services first.
constexpr int machineScanSettleMs = 20000;
// The machine lists IDE000 first, AHCI000 second; the target page lists both.
constexpr Spot ahciRow = { 100, 216 };
constexpr Spot ideRow = { 100, 203 };
// The options page's Keenmove switch, the resize question's "Keep the size" and
// the adjustment question's "Leave as copied" (that box stands above "Keep the size").
constexpr Spot keenmoveSwitch = { 26, 358 };
constexpr Spot keepSizeButton = { 320, 289 };
constexpr Spot leaveAsCopiedButton = { 398, 252 };

class KorvaneXvfbAhciCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string const missing = MachineBoot::missingTool({ { "qemu-system-i386", "qemu-system-x86" },
                                                               { "Xvfb", "xvfb" },
                                                               { "xdotool", "xdotool" },
                                                               { "xwd", "x11-apps" },
                                                               { "convert", "imagemagick" },
                                                               { "sfdisk", "fdisk" },
                                                               { "mkfs.fat", "dosfstools" },
                                                               { "fsck.fat", "dosfstools" },
                                                               { "mcopy", "mtools" },
                                                               { "mmd", "mtools" } });
        if (!missing.empty())
            GTEST_SKIP() << missing;
        m_base = TestKit::temporaryDirectory() + "/korvane-xvfb-ahci-" + std::to_string(getpid());
        std::filesystem::create_directories(m_base);
        m_source = (m_base / "source.img").string();
        m_target = (m_base / "target.img").string();
        for (auto const& [path, bytes] :
             { std::pair(m_source, FatCopyFixture::sourceBytes), std::pair(m_target, FatCopyFixture::targetBytes) }) {
            std::ofstream(path).close();
            std::filesystem::resize_file(path, bytes);
        }
        ASSERT_EQ(FatCopyFixture::makeSource(m_source, m_base), "");
        m_sourceBefore = readText(m_source);
    }
    void TearDown() override
    {
        if (!m_base.empty())
            std::filesystem::remove_all(m_base);
    }

    // The walk up to the copy screen, Keenmove switched on or left off (as the
    // machine's drives start), then the rest.
    ProductWalk walk(bool keenmove, std::function<std::vector<Step>(Session&)> const& afterStart)
    {
        std::string const machine = (m_base / "machine.ini").string();
        std::ofstream(machine) << "machine = pc\nmemory = 128M\n\n[ide]\nprimary.master = " << m_target
                               << "\n\n[ahci 4]\nport0 = " << m_source << "\nport0.readonly = yes\n";
        std::string const logPath = (m_base / "choice.log").string();
        std::string const logs = (m_base / "logs").string();
        return XvfbWalk::walkProduct(
            { "--machine", machine, "--log", logPath, "--logs", logs, "run" }, logPath, logs + "/korvane.log",
            [&](Session& session) {
                std::vector<Step> steps = {
                    { [] {}, "(welcome)" },
                    { [&] { session.key("Return"); }, "(step 0)" },
                    { [&] { session.click(firstNextButton); }, "(step 1)", machineScanSettleMs },
                    { [&] { session.click(ahciRow); }, "korvane-ahci-source" },
                    { [&] { session.click(nextButton); }, "(step 2)" },
                    { [&] { session.click(ideRow); }, "(target chosen)" },
                    { [&] { session.click(nextButton); }, "(step 3)" },
                };
                if (keenmove)
                    steps.push_back({ [&] { session.click(keenmoveSwitch); }, "(keenmove on)" });
                steps.push_back({ [&] { session.click(nextButton); }, "(step 4)" });
                std::vector<Step> const rest = afterStart(session);
                steps.insert(steps.end(), rest.begin(), rest.end());
                return steps;
            });
    }

    void expectWalked(ProductWalk const& run)
    {
        ASSERT_TRUE(run.booted) << "no viewer window within " << bootLimitSeconds << " s\n" << run.log;
        for (std::string const& difference : run.differences)
            EXPECT_EQ(difference, "");
        EXPECT_EQ(run.log.find("exception in user code"), std::string::npos) << run.log;
        EXPECT_TRUE(readText(m_source) == m_sourceBefore) << "the source changed";
    }

    std::filesystem::path m_base;
    std::string m_source;
    std::string m_target;
    std::string m_sourceBefore;
};

}

TEST_F(KorvaneXvfbAhciCopy, SectorCopyLeftAsCopiedHoldsTheSourcesBytes)
{
    // Keenmove is off on the machine's drives: every block is copied.
    ProductWalk const run = walk(false, [](Session& session) -> std::vector<Step> {
        return {
            { [&] { session.click(startButton); }, "korvane-ahci-summary" },
            { [&] { session.click(startCopyButton); }, "(resize question)", scanSettleMs, { copyTimes } },
            // The question stands clear of the button answered before it.
            { [&] { session.click(keepSizeButton); }, "korvane-ahci-adjust", scanSettleMs, { copyTimes } },
            { [&] { session.click(leaveAsCopiedButton); }, "(sector copy report)", settleMs, { copyTimes } },
        };
    });
    expectWalked(run);
    EXPECT_EQ(MachineBoot::run("cmp -n " + std::to_string(FatCopyFixture::sourceBytes) + " " + shellQuoted(m_source)
                               + " " + shellQuoted(m_target) + " && echo same"),
              "same\n");
    EXPECT_NE(FatCopyFixture::partitionTable(m_source), "");
    EXPECT_EQ(FatCopyFixture::partitionTable(m_target), FatCopyFixture::partitionTable(m_source));
}

TEST_F(KorvaneXvfbAhciCopy, UsedAreaCopyWithTheEnlargementGrowsTheVolume)
{
    ProductWalk const run = walk(true, [](Session& session) -> std::vector<Step> {
        return {
            { [&] { session.click(startButton); }, "(summary)" },
            // Return takes the offered enlargement.
            { [&] { session.click(startCopyButton); }, "(resize question)" },
            { [&] { session.key("Return"); }, "(adjustment question)", scanSettleMs, { copyTimes } },
            // The recommended settings give a new disk signature.
            { [&] { session.key("Return"); }, "(signature)", settleMs, { copyTimes } },
            { [&] { session.key("Return"); }, "(used-area copy report)", settleMs, { copyTimes } },
        };
    });
    expectWalked(run);
    for (std::string const& fault : FatCopyFixture::checkGrownTarget(m_target, m_base))
        ADD_FAILURE() << fault;
}
