// The U320 service on the host's model of the chip with a scsi-hd target: the
// adapter start runs the program of the mode the chip's revision needs and
// leaves the layer's tag; a start with the other mode's program fails and
// leaves the tag all the same.
#include "drivers/scsi/u320/tests/boot/U320BootShared.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "loader/tests/integration/IntegrationResult.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace MachineBoot;

namespace {

constexpr int timeLimitSeconds = 240;

std::vector<std::string> const images = {
    "osexec.srv",    "startup.exe",        "oscore.dll",           "ostextio.dll",
    "osexec.dll",    "ospci.dll",          "osdisks.dll",          "osdevsvc.dll",
    "osdevreg.dll",  "oslogfile.dll",      "scsisrv.u320test.srv", "scsisrv.u320wrong.srv",
    "u320check.exe", "u320wrongcheck.exe",
};

class U320StartBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string const missing = missingTool({ { "qemu-system-i386", "qemu-system-x86" } });
        if (!missing.empty())
            GTEST_SKIP() << missing;
        m_scratch = std::make_unique<BootScratch>("u320-boot",
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // The service's log after the check program ran on a machine with the chip in slot 5.
    std::string boot(char const* check, char const* serviceLog)
    {
        std::string const packet = m_scratch->keep(m_scratch->base() + ".packet");
        std::string const machinePath = m_scratch->keep(m_scratch->base() + ".ini");
        std::string const disk = m_scratch->keep(m_scratch->base() + "-0.img");
        std::ofstream(disk, std::ios::binary).write(std::string(1024 * 1024, '\0').data(), 1024 * 1024);
        EXPECT_EQ(writePacket(packet, images, {}, std::string("[") + check + "]\r\n"), "");
        std::ofstream(machinePath) << "machine = pc\nmemory = 128M\n\n[scsi-u320 5]\ntarget0 = " << disk << "\n";
        BootRun const run = bootMachine(KORVANE_CHOICE, machinePath, packet, *m_scratch, timeLimitSeconds);
        std::string const log = IntegrationResult::readText(m_scratch->logs() + "/" + serviceLog);
        EXPECT_TRUE(run.closed) << run.log << "\n" << log;
        EXPECT_EQ(run.failed, 0u) << run.log << "\n" << log;
        return log;
    }

    std::unique_ptr<BootScratch> m_scratch;
};

TEST_F(U320StartBoot, TheStartRunsTheLateProgramAndLeavesTheTag)
{
    std::string const log = boot("u320check.exe", "scsisrv.u320test.0.log");
    EXPECT_EQ(valueAfter(log, U320Boot::startLead), "2, result 0, tag DODI") << log;
}

TEST_F(U320StartBoot, TheOtherModesProgramFailsTheStartWithTheTagWritten)
{
    std::string const log = boot("u320wrongcheck.exe", "scsisrv.u320wrong.0.log");
    EXPECT_EQ(valueAfter(log, U320Boot::startLead), "0, result 1, tag DODI") << log;
}

}
