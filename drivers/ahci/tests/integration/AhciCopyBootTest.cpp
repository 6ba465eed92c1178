// A drive copied from an AHCI disk onto an IDE disk through the system's own
// drivers, as the application runs the copy: on a pc machine a read-only AHCI
// disk holds a partition table and a FAT16 volume with files, and a larger IDE
// disk is empty. copybench.exe starts the disk services with the application's
// drive scan and runs the copy that the copy set-up plans from the wizard's
// options from AHCI000 onto IDE000. After the sector copy the target holds the
// source's bytes (cmp) and table (sfdisk); after the used-area copy that takes
// the enlargement offered for the larger target, the target's volume grew, is
// clean (fsck.fat) and holds the files (mcopy). The source image never changes.
#include "app/tests/integration/FatCopyFixture.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "testsupport/ScratchDir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace FatCopyFixture;
using namespace MachineBoot;

namespace {

constexpr int timeLimitSeconds = 600;
constexpr char const copyLead[] = "copybench: ";

class AhciCopyBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string missing = missingTool({ { "qemu-system-i386", "qemu-system-x86" },
                                            { "sfdisk", "fdisk" },
                                            { "mkfs.fat", "dosfstools" },
                                            { "fsck.fat", "dosfstools" },
                                            { "mcopy", "mtools" },
                                            { "mmd", "mtools" },
                                            { "sha256sum", "coreutils" } });
        if (!missing.empty())
            GTEST_SKIP() << missing;
        m_base = TestKit::temporaryDirectory() + "/ahci-copy-" + std::to_string(getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(m_base);
        m_source = m_base + "/source.img";
        m_target = m_base + "/target.img";
        std::ofstream(m_source).close();
        std::filesystem::resize_file(m_source, sourceBytes);
        ASSERT_EQ(makeSource(m_source, m_base), "");
        m_sourceSum = checksum(m_source);
    }
    void TearDown() override
    {
        if (!m_base.empty())
            std::filesystem::remove_all(m_base);
    }

    std::string checksum(std::string const& path) { return run("sha256sum < " + shellQuoted(path)); }

    // Boots the machine with copybench running the copy onto a fresh zero target;
    // the program's line in the host log, with the log after it.
    std::string copy(std::string const& name)
    {
        std::filesystem::remove(m_target);
        std::ofstream(m_target).close();
        std::filesystem::resize_file(m_target, targetBytes);
        std::string const packetPath = m_base + "/copy.packet";
        std::string const logPath = m_base + "/choice.log";
        std::string const machinePath = m_base + "/machine.ini";
        EXPECT_EQ(writePacket(packetPath, systemImages(), {},
                              "[copybench.exe]\r\narg1=" + name + "\r\narg2=AHCI000\r\narg3=IDE000\r\n"),
                  "");
        std::ofstream(machinePath) << "machine = pc\nmemory = 128M\n\n[ide]\nprimary.master = " << m_target
                                   << "\n\n[ahci 4]\nport0 = " << m_source << "\nport0.readonly = yes\n";
        {
            HostProgram host(KORVANE_CHOICE,
                             { "--machine", machinePath, "--packet", packetPath, "--log", logPath, "--logs",
                               m_base + "/logs", "--headless", "run" });
            host.waitUntil([&] { return !valueAfter(IntegrationResult::readText(logPath), copyLead).empty(); },
                           timeLimitSeconds);
        }
        std::string const log = IntegrationResult::readText(logPath);
        std::string const line = valueAfter(log, copyLead);
        std::printf("copybench: %s (in the host)\n", line.c_str());
        return line + "\n" + log;
    }

    std::string m_base;
    std::string m_source;
    std::string m_target;
    std::string m_sourceSum;
};

}

TEST_F(AhciCopyBoot, SectorCopyGivesTheTargetTheSourcesBytes)
{
    std::string const answer = copy("sectorcopy");
    std::string const blocks = std::to_string(sourceBytes / 512);
    EXPECT_EQ(answerCounts(answer, "sectorcopy"), "sectorcopy blocks " + blocks + " read-errors 0 write-errors 0")
        << answer;
    EXPECT_EQ(run("cmp -n " + std::to_string(sourceBytes) + " " + shellQuoted(m_source) + " " + shellQuoted(m_target)
                  + " && echo same"),
              "same\n");
    EXPECT_NE(partitionTable(m_source), "");
    EXPECT_EQ(partitionTable(m_target), partitionTable(m_source));
    EXPECT_EQ(checksum(m_source), m_sourceSum) << "the source changed";
}

TEST_F(AhciCopyBoot, UsedAreaCopyGrowsTheVolumeOnTheTarget)
{
    std::string const answer = copy("keenmove-grow");
    EXPECT_EQ(answerCounts(answer, "keenmove-grow").find("keenmove-grow blocks "), 0u) << answer;
    EXPECT_NE(answer.find(" read-errors 0 write-errors 0 "), std::string::npos) << answer;
    for (std::string const& fault : checkGrownTarget(m_target, m_base))
        ADD_FAILURE() << fault << "\n" << answer;
    EXPECT_EQ(checksum(m_source), m_sourceSum) << "the source changed";
}
