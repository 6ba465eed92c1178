// The SCSI driver programs booted by choice without any SCSI adapter: the U320
// program hands the search to the U160 program, that one to the 78xx program,
// and each ends with exit code 1; their logs show it.
#include "hostkernel/tests/support/HostProgram.h"
#include "launcher/tests/support/ShellCommand.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "tools/packet/PacketWriter.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace IntegrationResult;

namespace {

// Each program waits 5 s before it ends.
constexpr int timeLimitSeconds = 120;

std::vector<char const*> const images = { "osexec.srv",       "startup.exe",  "oscore.dll",       "ostextio.dll",
                                          "osexec.dll",       "ospci.dll",    "osdisks.dll",      "osdevsvc.dll",
                                          "oslogfile.dll",    "osdevreg.dll", "scsisrv.u320.srv", "scsisrv.u160.srv",
                                          "scsisrv.78xx.srv", "scsichain.exe" };

struct Link {
    const char* log;
    const char* handOver; // the line naming the next program, or the chain's end
};

const Link chain[] = {
    { "scsisrv.u320.0.log", "no adapter, handing over to scsisrv.u160.srv" },
    { "scsisrv.u160.0.log", "no adapter, handing over to scsisrv.78xx.srv" },
    { "scsisrv.78xx.0.log", "no adapter, end of the chain" },
};

bool have(char const* program)
{
    return shell(std::string("command -v ") + program).status == 0;
}

class ScsiChainBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_base = "/tmp/scsi-chain-" + std::to_string(getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(m_base + "-logs");
    }
    void TearDown() override
    {
        for (std::string const& path : m_files)
            unlink(path.c_str());
        std::filesystem::remove_all(m_base + "-logs");
    }

    std::string log(const char* name) const { return readText(m_base + "-logs/" + name); }

    // Boots the packet whose program starts the U320 program, on the machine file if one
    // is given, until the last program of the chain has ended.
    void boot(std::string const& machine)
    {
        std::vector<PacketWriter::AddonFile> files;
        for (char const* name : images) {
            std::vector<uint8_t> bytes = readImage(imagePath(name));
            ASSERT_FALSE(bytes.empty()) << imagePath(name);
            files.push_back({ name, bytes });
        }
        std::string const ini = "[scsichain.exe]\r\n";
        files.push_back({ "autostart.ini", std::vector<uint8_t>(ini.begin(), ini.end()) });
        std::string error;
        std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
        ASSERT_FALSE(packet.empty()) << error;

        std::string const packetPath = m_base + ".packet";
        std::string const logPath = m_base + ".log";
        m_files.insert(m_files.end(), { packetPath, logPath });
        std::ofstream(packetPath, std::ios::binary)
            .write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
        std::vector<std::string> arguments = { "--packet", packetPath,       "--log",     logPath,
                                               "--logs",   m_base + "-logs", "--headless" };
        if (!machine.empty()) {
            std::string const machinePath = m_base + ".ini";
            m_files.push_back(machinePath);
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
        for (const char* further : { "scsisrv.u320.1.log", "scsisrv.u160.1.log", "scsisrv.78xx.1.log" })
            EXPECT_FALSE(std::filesystem::exists(m_base + "-logs/" + further)) << further;
    }

    std::string m_base;
    std::vector<std::string> m_files;
};

TEST_F(ScsiChainBoot, HostedHandsOverToTheEnd)
{
    boot("");
    expectChain();
}

TEST_F(ScsiChainBoot, MachineWithoutScsiHandsOverToTheEnd)
{
    if (!have("qemu-system-i386"))
        GTEST_SKIP() << "qemu-system-i386 is not installed (Debian package qemu-system-x86)";
    boot("machine = pc\nmemory = 128M\n");
    expectChain();
}

}
