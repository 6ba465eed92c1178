// Drives copied between an SBP-2 disk and an AHCI disk through the system's own
// drivers, as the application runs the copy: on a pc machine the host's OHCI
// model has one remote node whose SBP-2 unit holds one disk, and an AHCI port
// holds the other. The read-only source has a partition table and a FAT16
// volume with files, the larger target is empty. copybench.exe starts the disk
// services with the application's drive scan and runs the sector copy from
// FW0BD0 onto AHCI000, or back the other way. The target then holds the
// source's bytes (cmp) and table (sfdisk); the source image never changes.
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
constexpr char const serviceLog[] = "fw.0.log";
constexpr char const sbp2Drive[] = "FW0BD0";
constexpr char const ahciDrive[] = "AHCI000";

// Which disk the source is.
enum class Direction { fromSbp2, toSbp2 };

class Sbp2CopyBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string const missing = missingCopyTool();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        m_base = TestKit::temporaryDirectory() + "/sbp2-copy-" + std::to_string(getpid()) + "-"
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

    // Boots the machine with copybench running the copy onto a fresh zero
    // target; the program's line in the host log, with the log and the FireWire
    // service's log after it.
    std::string copy(std::string const& name, Direction direction)
    {
        bool const fromSbp2 = direction == Direction::fromSbp2;
        std::string const& sbp2Image = fromSbp2 ? m_source : m_target;
        std::string const& ahciImage = fromSbp2 ? m_target : m_source;
        std::filesystem::remove(m_target);
        std::ofstream(m_target).close();
        std::filesystem::resize_file(m_target, targetBytes);
        std::string const packetPath = m_base + "/copy.packet";
        std::string const logPath = m_base + "/choice.log";
        std::string const machinePath = m_base + "/machine.ini";
        std::string const logs = m_base + "/logs";
        EXPECT_EQ(writePacket(packetPath, systemImages(), {},
                              "[copybench.exe]\r\narg1=" + name + "\r\narg2=" + (fromSbp2 ? sbp2Drive : ahciDrive)
                                  + "\r\narg3=" + (fromSbp2 ? ahciDrive : sbp2Drive) + "\r\n"),
                  "");
        // The source is read only.
        std::string const ahciReadOnly = fromSbp2 ? "" : "port0.readonly = yes\n";
        std::string const sbp2ReadOnly = fromSbp2 ? "sbp2.readonly = yes\n" : "";
        std::ofstream(machinePath) << "machine = pc\nmemory = 128M\n\n[ahci 4]\nport0 = " << ahciImage << "\n"
                                   << ahciReadOnly << "\n[ohci1394 6]\nsbp2 = " << sbp2Image << "\n"
                                   << sbp2ReadOnly;
        {
            HostProgram host(KORVANE_CHOICE,
                             { "--machine", machinePath, "--packet", packetPath, "--log", logPath, "--logs", logs,
                               "--headless", "run" });
            host.waitUntil([&] { return !valueAfter(IntegrationResult::readText(logPath), copyLead).empty(); },
                           timeLimitSeconds);
        }
        std::string const log = IntegrationResult::readText(logPath);
        std::string const line = valueAfter(log, copyLead);
        std::printf("copybench: %s (in the host)\n", line.c_str());
        return line + "\n" + log + "\n" + IntegrationResult::readText(logs + "/" + serviceLog);
    }

    void checkSectorCopy(Direction direction);

    std::string m_base;
    std::string m_source;
    std::string m_target;
    std::string m_sourceSum;
};

}

// The sector copy's line, the target's bytes and table, the untouched source.
void Sbp2CopyBoot::checkSectorCopy(Direction direction)
{
    std::string const answer = copy("sectorcopy", direction);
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

TEST_F(Sbp2CopyBoot, SectorCopyGivesTheAhciTargetTheSbp2SourcesBytes)
{
    checkSectorCopy(Direction::fromSbp2);
}

TEST_F(Sbp2CopyBoot, SectorCopyWritesTheAhciSourcesBytesOntoTheSbp2Target)
{
    checkSectorCopy(Direction::toSbp2);
}
