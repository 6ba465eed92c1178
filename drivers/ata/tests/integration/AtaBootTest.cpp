// ata_srv.srv on simulated machines of QEMU's PIIX IDE: atacheck.exe starts it and
// uses the disks it offers. The images must hold exactly what the program wrote
// (cmp), and the identify record the service logged must be what hdparm decodes
// from the disk's IDENTIFY words.
#include "drivers/ata/tests/integration/AtaCheckShared.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "tools/packet/PacketWriter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace IntegrationResult;
using namespace AtaCheck;

namespace {

constexpr int timeLimitSeconds = 300;
constexpr uint64_t bigDiskBytes = 200ull << 30;

bool have(char const* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run(std::string const& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// The value after "lead" on the nth line that holds it, trimmed; empty when absent.
std::string valueAfter(std::string const& text, std::string const& lead, unsigned nth = 0)
{
    size_t at = 0;
    for (unsigned i = 0;; ++i) {
        at = text.find(lead, at);
        if (at == std::string::npos)
            return {};
        at += lead.size();
        if (i == nth)
            break;
    }
    size_t end = text.find_first_of("\r\n", at);
    std::string value = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t first = value.find_first_not_of(" \t");
    size_t last = value.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

std::vector<char> patternBlocks(uint32_t disk, uint32_t blocks)
{
    std::vector<char> bytes(size_t(blocks) * blockBytes);
    for (uint32_t b = 0; b < blocks; ++b) {
        for (uint32_t i = 0; i < blockBytes; ++i)
            bytes[size_t(b) * blockBytes + i] = char(diskByte(disk, b, i));
    }
    return bytes;
}

void writeWritten(std::fstream& file, uint32_t disk, uint32_t start, uint32_t count)
{
    std::vector<char> bytes(size_t(count) * blockBytes);
    for (uint32_t b = 0; b < count; ++b) {
        for (uint32_t i = 0; i < blockBytes; ++i)
            bytes[size_t(b) * blockBytes + i] = char(writtenByte(disk, start + b, i));
    }
    file.seekp(std::streamoff(start) * blockBytes);
    file.write(bytes.data(), long(bytes.size()));
}

struct Disk {
    char const* key; // in the machine file's [ide] section
    uint32_t index; // of the disk's name: IDE000 is 0, IDE001 1, IDE010 2
    bool big;
    bool cdrom = false;
};

struct Scenario {
    std::vector<Disk> disks;
    uint32_t bootFlags;
};

struct Outcome {
    std::string log; // the host's, with the program's lines
    std::string ataLog; // ide.0.log
};

class AtaBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("qemu-system-i386"))
            GTEST_SKIP() << "qemu-system-i386 is not installed (Debian package qemu-system-x86)";
        if (!have("hdparm"))
            GTEST_SKIP() << "hdparm is not installed (Debian package hdparm)";
        m_base = "/tmp/ata-boot-" + std::to_string(getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(m_base + "-logs");
    }
    void TearDown() override
    {
        for (std::string const& path : m_files)
            unlink(path.c_str());
        std::filesystem::remove_all(m_base + "-logs");
    }

    std::string image(Disk const& disk) const { return m_base + "-" + std::to_string(disk.index) + ".img"; }

    Outcome boot(Scenario const& scenario)
    {
        std::vector<PacketWriter::AddonFile> files;
        for (char const* name :
             { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "ospci.dll", "osdisks.dll",
               "osdevsvc.dll", "osdevreg.dll", "oslogfile.dll", "ata_srv.srv", "atacheck.exe" }) {
            std::vector<uint8_t> bytes = readImage(imagePath(name));
            EXPECT_FALSE(bytes.empty()) << imagePath(name);
            files.push_back({ name, bytes });
        }
        std::string const ini = "[atacheck.exe]\r\n";
        files.push_back({ "autostart.ini", std::vector<uint8_t>(ini.begin(), ini.end()) });
        std::string error;
        std::vector<uint8_t> packet = PacketWriter::addonPacket(files, error);
        EXPECT_FALSE(packet.empty()) << error;

        std::string const packetPath = m_base + ".packet";
        std::string const logPath = m_base + ".log";
        std::string const machinePath = m_base + ".ini";
        m_files.insert(m_files.end(), { packetPath, logPath, machinePath });
        std::ofstream(packetPath, std::ios::binary)
            .write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
        std::ofstream machine(machinePath);
        machine << "machine = pc\nmemory = 128M\n\n[ide]\n";
        for (Disk const& disk : scenario.disks) {
            std::string const path = image(disk);
            m_files.push_back(path);
            std::vector<char> bytes = patternBlocks(disk.index + 1, diskBlocks);
            std::ofstream(path, std::ios::binary).write(bytes.data(), long(bytes.size()));
            if (disk.big)
                std::filesystem::resize_file(path, bigDiskBytes);
            machine << disk.key << " = " << path << "\n";
            if (disk.cdrom)
                machine << disk.key << ".cdrom = yes\n";
        }
        machine.close();

        std::vector<std::string> arguments = { "--machine", machinePath, "--packet",       packetPath,  "--log",
                                               logPath,     "--logs",    m_base + "-logs", "--headless" };
        if (scenario.bootFlags)
            arguments.insert(arguments.end(), { "--boot-flags", std::to_string(scenario.bootFlags) });
        arguments.push_back("run");
        unsigned passed = 0, failed = 0;
        {
            HostProgram host(KORVANE_CHOICE, arguments);
            host.waitUntil([&] { return closingLine(readText(logPath), passed, failed); }, timeLimitSeconds);
        }
        Outcome outcome { readText(logPath), readText(m_base + "-logs/ide.0.log") };
        EXPECT_TRUE(closingLine(outcome.log, passed, failed))
            << "the program did not close within " << HostProgram::timeLimit(timeLimitSeconds) << " s\n"
            << outcome.log << "\n"
            << outcome.ataLog;
        std::printf("%u passed, %u failed (atacheck in the host)\n", passed, failed);
        EXPECT_EQ(failed, 0u) << outcome.log << "\n" << outcome.ataLog;
        EXPECT_GT(passed, 0u);
        return outcome;
    }

    // The image holds the pattern with the program's writes over it.
    void expectImage(Disk const& disk)
    {
        std::string const expected = m_base + "-expected.img";
        m_files.push_back(expected);
        {
            std::vector<char> bytes = patternBlocks(disk.index + 1, diskBlocks);
            std::ofstream(expected, std::ios::binary).write(bytes.data(), long(bytes.size()));
            std::fstream file(expected, std::ios::binary | std::ios::in | std::ios::out);
            for (Range const& range : writes)
                writeWritten(file, disk.index + 1, range.start, range.count);
        }
        std::string const path = image(disk);
        EXPECT_EQ(run("cmp -n " + std::to_string(uint64_t(diskBlocks) * blockBytes) + " '" + expected + "' '" + path
                      + "' 2>&1 && echo same"),
                  "same\n")
            << path;
        if (disk.big) {
            std::vector<char> bytes(size_t(highCount) * blockBytes);
            for (uint32_t b = 0; b < highCount; ++b) {
                for (uint32_t i = 0; i < blockBytes; ++i)
                    bytes[size_t(b) * blockBytes + i] = char(writtenByte(disk.index + 1, highLba + b, i));
            }
            std::ofstream(expected, std::ios::binary).write(bytes.data(), long(bytes.size()));
            std::string const skip = std::to_string(uint64_t(highLba) * blockBytes);
            EXPECT_EQ(run("cmp -n " + std::to_string(bytes.size()) + " -i 0:" + skip + " '" + expected + "' '" + path
                          + "' 2>&1 && echo same"),
                      "same\n")
                << "the blocks past 28-bit block numbers";
        }
    }

    // hdparm's decoding of the identify words the program read for the disk.
    std::string decoded(std::string const& log, std::string const& name)
    {
        std::string words;
        std::string const lead = std::string(identifyLead) + name + " ";
        std::istringstream lines(log);
        for (std::string text; std::getline(lines, text);) {
            size_t at = text.find(lead);
            if (at != std::string::npos)
                words += text.substr(at + lead.size()) + "\n";
        }
        std::string const path = m_base + "-" + name + ".identify";
        m_files.push_back(path);
        std::ofstream(path) << words;
        return run("hdparm --Istdin < '" + path + "' 2>&1");
    }

    std::string m_base;
    std::vector<std::string> m_files;
};

std::string diskLine(std::string const& log, char const* name)
{
    return valueAfter(log, std::string(diskLead) + name);
}

}

TEST_F(AtaBoot, MasterOnlyIsServedByInterruptsAndDma)
{
    Disk const master { "primary.master", 0, false };
    Outcome const outcome = boot({ { master }, 0 });
    EXPECT_EQ(diskLine(outcome.log, "IDE000"), "blocks=4096 flags=30B mask=30A") << outcome.ataLog;
    for (char const* absent : { "IDE001", "IDE010", "IDE011" })
        EXPECT_EQ(diskLine(outcome.log, absent), "absent");
    EXPECT_NE(outcome.ataLog.find("- found standard IDE controller (0101h)"), std::string::npos) << outcome.ataLog;
    EXPECT_NE(outcome.ataLog.find("            - IRQ confirmed = true"), std::string::npos) << outcome.ataLog;
    EXPECT_NE(outcome.ataLog.find("DMAMode usable:  true"), std::string::npos) << outcome.ataLog;
    expectImage(master);

    std::string const hdparm = decoded(outcome.log, "IDE000");
    ASSERT_FALSE(valueAfter(hdparm, "Model Number:").empty()) << hdparm;
    EXPECT_EQ(valueAfter(outcome.ataLog, "Device: "), valueAfter(hdparm, "Model Number:")) << hdparm;
    EXPECT_EQ(valueAfter(outcome.ataLog, "Serial: "), valueAfter(hdparm, "Serial Number:")) << hdparm;
    EXPECT_EQ(valueAfter(hdparm, "LBA    user addressable sectors:"), std::to_string(diskBlocks)) << hdparm;
}

TEST_F(AtaBoot, MasterAndSlaveAreBothServed)
{
    Disk const master { "primary.master", 0, false };
    Disk const slave { "primary.slave", 1, false };
    Outcome const outcome = boot({ { master, slave }, 0 });
    EXPECT_EQ(diskLine(outcome.log, "IDE000"), "blocks=4096 flags=30B mask=30A") << outcome.ataLog;
    EXPECT_EQ(diskLine(outcome.log, "IDE001"), "blocks=4096 flags=30B mask=30A") << outcome.ataLog;
    for (char const* absent : { "IDE010", "IDE011" })
        EXPECT_EQ(diskLine(outcome.log, absent), "absent");
    expectImage(master);
    expectImage(slave);
    std::string const hdparm = decoded(outcome.log, "IDE001");
    EXPECT_EQ(valueAfter(outcome.ataLog, "Serial: ", 1), valueAfter(hdparm, "Serial Number:")) << hdparm;
    EXPECT_NE(valueAfter(outcome.ataLog, "Serial: ", 0), valueAfter(outcome.ataLog, "Serial: ", 1));
}

TEST_F(AtaBoot, BootFlagMakesEveryWaitPoll)
{
    Disk const master { "primary.master", 0, false };
    Outcome const outcome = boot({ { master }, 0x100000 });
    // Without interrupts the base option bit is clear; DMA runs by polling.
    EXPECT_EQ(diskLine(outcome.log, "IDE000"), "blocks=4096 flags=30A mask=30A") << outcome.ataLog;
    EXPECT_NE(outcome.ataLog.find("IRQ will not be used"), std::string::npos) << outcome.ataLog;
    EXPECT_EQ(outcome.ataLog.find("- IRQ usable = true"), std::string::npos) << outcome.ataLog;
    expectImage(master);
}

TEST_F(AtaBoot, DiskPastTwentyEightBitsUsesFortyEightBitCommands)
{
    Disk const big { "primary.master", 0, true };
    Outcome const outcome = boot({ { big }, 0 });
    std::string const blocks = std::to_string(bigDiskBytes / blockBytes);
    EXPECT_EQ(diskLine(outcome.log, "IDE000"), "blocks=" + blocks + " flags=30B mask=30A") << outcome.ataLog;
    expectImage(big);
    std::string const hdparm = decoded(outcome.log, "IDE000");
    EXPECT_EQ(valueAfter(hdparm, "LBA48  user addressable sectors:"), blocks) << hdparm;
}

TEST_F(AtaBoot, CdDriveIsTypedButNotServed)
{
    Disk const master { "primary.master", 0, false };
    Disk const cd { "secondary.master", 2, false, true };
    Outcome const outcome = boot({ { master, cd }, 0 });
    EXPECT_EQ(diskLine(outcome.log, "IDE000"), "blocks=4096 flags=30B mask=30A") << outcome.ataLog;
    EXPECT_EQ(diskLine(outcome.log, "IDE010"), "absent") << outcome.ataLog;
    EXPECT_NE(outcome.ataLog.find("   Channel 1\r\n      ATAPI Device 0\r\n"), std::string::npos) << outcome.ataLog;
    expectImage(master);
    std::vector<char> const bytes = patternBlocks(cd.index + 1, diskBlocks);
    EXPECT_EQ(readText(image(cd)), std::string(bytes.begin(), bytes.end())) << "the CD's image is unchanged";
}
