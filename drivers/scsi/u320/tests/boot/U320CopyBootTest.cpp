// A drive copied from a disk on the U320 model onto an IDE disk through the
// system's own drivers, as the application runs the copy: on a pc machine a
// read-only scsi-hd disk at target 0 of the chip holds a partition table and a
// FAT16 volume with files, and a larger IDE disk is empty. copybench.exe starts
// the disk services with the application's drive scan (the boot tests' U320
// service, with the supported ids live, stands in for scsisrv.u320.srv) and
// runs the sector copy from SCSI000 onto IDE000. The target then holds the
// source's bytes (cmp) and table (sfdisk); the source image never changes.
#include "app/tests/integration/FatCopyFixture.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"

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
constexpr char const productService[] = "scsisrv.u320.srv";
constexpr char const testService[] = "scsisrv.u320test.srv";

class U320CopyBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string const missing = missingCopyTool();
        if (!missing.empty())
            GTEST_SKIP() << missing;
        m_base = "/tmp/u320-copy-" + std::to_string(getpid()) + "-"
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
    // target; the program's line in the host log, with the log and the U320
    // service's log after it.
    std::string copy(std::string const& name)
    {
        std::filesystem::remove(m_target);
        std::ofstream(m_target).close();
        std::filesystem::resize_file(m_target, targetBytes);
        std::string const packetPath = m_base + "/copy.packet";
        std::string const logPath = m_base + "/choice.log";
        std::string const machinePath = m_base + "/machine.ini";
        std::string const logs = m_base + "/logs";
        EXPECT_EQ(writePacket(packetPath, systemImages(productService),
                              { { productService, readImage(imagePath(testService)) } },
                              "[copybench.exe]\r\narg1=" + name + "\r\narg2=SCSI000\r\narg3=IDE000\r\n"),
                  "");
        std::ofstream(machinePath) << "machine = pc\nmemory = 128M\n\n[ide]\nprimary.master = " << m_target
                                   << "\n\n[scsi-u320 5]\ntarget0 = " << m_source << "\ntarget0.readonly = yes\n";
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
        return line + "\n" + log + "\n" + IntegrationResult::readText(logs + "/scsisrv.u320test.0.log");
    }

    std::string m_base;
    std::string m_source;
    std::string m_target;
    std::string m_sourceSum;
};

}

TEST_F(U320CopyBoot, SectorCopyGivesTheIdeTargetTheSourcesBytes)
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
