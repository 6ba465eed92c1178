// The U320 service on the host's model of the chip with a scsi-hd target: the
// adapter start runs the program of the mode the chip's revision needs, leaves
// the layer's tag, and the adapter profile answers, after which the module
// queues its bus scan; a start with the other mode's program fails, leaves the
// tag all the same, and the module gives the adapter up.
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
constexpr char adapterGivenUp[] = "SCSI Adapter erroneous found, not using...";

std::vector<std::string> const images = {
    "osexec.srv",
    "startup.exe",
    "oscore.dll",
    "ostextio.dll",
    "osexec.dll",
    "ospci.dll",
    "osdisks.dll",
    "osdevsvc.dll",
    "osdevreg.dll",
    "oslogfile.dll",
    "osfiles.dll",
    "scsisrv.u320test.srv",
    "scsisrv.u320wrong.srv",
    "u320check.exe",
    "u320wrongcheck.exe",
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

TEST_F(U320StartBoot, TheStartRunsTheLateProgramAndTheProfileAnswers)
{
    std::string const log = boot("u320check.exe", "scsisrv.u320test.0.log");
    EXPECT_EQ(valueAfter(log, U320Boot::startLead), "2, result 0, tag DODI") << log;
    EXPECT_EQ(valueAfter(log, U320Boot::profileLead), "0, chip area 89") << log;
    EXPECT_NE(valueAfter(log, U320Boot::requestLead), "") << "the bus scan ended" << log;
}

// Not run yet: the layer's bus scan meets a short INQUIRY answer (a sequencer
// interrupt with the residual) and the selection time-outs of the empty ids (a
// bus exception), whose handlers are not built; the interrupt entry's stand-in
// recovery ends the scan with 0x43 and the module gives the adapter up.
TEST_F(U320StartBoot, DISABLED_TheModuleKeepsTheAdapterAfterItsBusScan)
{
    std::string const log = boot("u320check.exe", "scsisrv.u320test.0.log");
    EXPECT_EQ(valueAfter(log, U320Boot::requestLead), "6, status 1") << log;
    EXPECT_NE(log.find("SCSI Adapter found: "), std::string::npos) << log;
    EXPECT_EQ(log.find(adapterGivenUp), std::string::npos) << log;
}

TEST_F(U320StartBoot, TheOtherModesProgramFailsTheStartAndTheAdapterIsGivenUp)
{
    std::string const log = boot("u320wrongcheck.exe", "scsisrv.u320wrong.0.log");
    EXPECT_EQ(valueAfter(log, U320Boot::startLead), "0, result 1, tag DODI") << log;
    EXPECT_EQ(valueAfter(log, U320Boot::profileLead), "") << log;
    EXPECT_NE(log.find(adapterGivenUp), std::string::npos) << log;
}

}
