// The SCSI driver programs booted by choice without any SCSI adapter: the U320
// program hands the search to the U160 program, that one to the 78xx program,
// and each ends with exit code 1; their logs show it.
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "launcher/tests/support/ShellCommand.h"
#include "loader/tests/integration/IntegrationResult.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace IntegrationResult;

namespace {

// Each program waits 5 s before it ends.
constexpr int timeLimitSeconds = 120;

std::vector<std::string> const images = { "osexec.srv",       "startup.exe",  "oscore.dll",       "ostextio.dll",
                                          "osexec.dll",       "ospci.dll",    "osdisks.dll",      "osdevsvc.dll",
                                          "oslogfile.dll",    "osdevreg.dll", "scsisrv.u320.srv", "scsisrv.u160.srv",
                                          "scsisrv.78xx.srv", "scsichain.exe" };

struct Link {
    char const* log;
    char const* handOver; // the line naming the next program, or the chain's end
};

Link const chain[] = {
    { "scsisrv.u320.0.log", "no adapter, handing over to scsisrv.u160.srv" },
    { "scsisrv.u160.0.log", "no adapter, handing over to scsisrv.78xx.srv" },
    { "scsisrv.78xx.0.log", "no adapter, end of the chain" },
};

class ScsiChainBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_scratch = std::make_unique<MachineBoot::BootScratch>(
            "scsi-chain", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { m_scratch.reset(); }

    std::string log(char const* name) const { return readText(m_scratch->logs() + "/" + name); }

    // Boots the packet whose program starts the U320 program, on the machine file if one
    // is given, until the last program of the chain has ended.
    void boot(std::string const& machine)
    {
        std::string const packetPath = m_scratch->keep(m_scratch->base() + ".packet");
        std::string const logPath = m_scratch->keep(m_scratch->base() + ".log");
        std::string const error = MachineBoot::writePacket(packetPath, images, {}, "[scsichain.exe]\r\n");
        ASSERT_TRUE(error.empty()) << error;
        std::vector<std::string> arguments = { "--packet", packetPath,        "--log",     logPath,
                                               "--logs",   m_scratch->logs(), "--headless" };
        if (!machine.empty()) {
            std::string const machinePath = m_scratch->keep(m_scratch->base() + ".ini");
            std::ofstream(machinePath) << machine;
            arguments.insert(arguments.begin(), { "--machine", machinePath });
        }
        arguments.push_back("run");
        auto const ended = [&] { return log(chain[2].log).find("exit code 1") != std::string::npos; };
        {
            HostProgram host(KORVANE_CHOICE, arguments);
            host.waitUntil(ended, timeLimitSeconds);
        }
        ASSERT_TRUE(ended()) << "the chain did not end within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n"
                             << readText(logPath);
    }

    void expectChain()
    {
        for (Link const& link : chain) {
            SCOPED_TRACE(link.log);
            std::string const text = log(link.log);
            size_t const handOver = text.find(link.handOver);
            size_t const exit = text.find("exit code 1");
            EXPECT_NE(handOver, std::string::npos) << text;
            EXPECT_NE(exit, std::string::npos) << text;
            EXPECT_LT(handOver, exit) << text;
            EXPECT_EQ(text.find("I actually found a controller installed!"), std::string::npos) << text;
        }
        // With no adapter no further instance was started.
        for (char const* further : { "scsisrv.u320.1.log", "scsisrv.u160.1.log", "scsisrv.78xx.1.log" })
            EXPECT_FALSE(std::filesystem::exists(m_scratch->logs() + "/" + further)) << further;
    }

    std::unique_ptr<MachineBoot::BootScratch> m_scratch;
};

TEST_F(ScsiChainBoot, HostedHandsOverToTheEnd)
{
    boot("");
    expectChain();
}

TEST_F(ScsiChainBoot, MachineWithoutScsiHandsOverToTheEnd)
{
    if (!MachineBoot::have("qemu-system-i386"))
        GTEST_SKIP() << "qemu-system-i386 is not installed (Debian package qemu-system-x86)";
    boot("machine = pc\nmemory = 128M\n");
    expectChain();
}

}
