// ahci_srv.exe on simulated machines of QEMU's AHCI adapters: ahcicheck.exe starts
// it and uses the disks it offers. The images must hold exactly what the program
// wrote (cmp), and hdparm must decode the IDENTIFY words the service logged as the
// service described the disk.
#include "drivers/ata/tests/integration/AtaCheckImages.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace IntegrationResult;
using namespace AtaCheck;
using namespace MachineBoot;

namespace {

constexpr int timeLimitSeconds = 300;
// Used to number the patterns; a port must stay below this for its pattern to be unique.
constexpr uint32_t ports = 6;
// 32 lines of eight words make the 256 words of an IDENTIFY block.
constexpr uint32_t dumpLines = 32;
// Eight words of four hex digits, each with a separator; whatever follows on a dump line is cut
// off.
constexpr size_t dumpHexChars = 8 * 5;
// 3 TiB are 6442450944 blocks of 512 bytes, more than the 4294967296 that 32 bits can number.
constexpr uint64_t hugeDiskBytes = 3ull << 40; // sparse

// The tests fill this by position, as in { 4, 0, 1, true } for a CD on port 1, so the order of the
// fields matters.
struct Disk {
    uint32_t slot; // the adapter's PCI slot
    uint32_t instance; // the service instance that serves the adapter
    uint32_t port;
    bool cdrom = false;
    bool huge = false; // past 32-bit block numbers
    // Gives each port its own contents: port 1 of instance 0 has pattern 2, port 2 of instance 1
    // has pattern 9. Data that went to the wrong disk then shows up in the image comparison.
    uint32_t pattern() const { return instance * ports + port + 1; }
    // Port 2 of instance 1 is AHCI120. The digits follow the port number, not the order in which
    // disks are found.
    std::string name() const { return "AHCI" + std::to_string(instance) + std::to_string(port) + "0"; }
};

struct Outcome {
    std::string log; // the host's, with the program's lines
    std::string ahciLog[2]; // ahci.0.log and ahci.1.log
};

// Each test first calls boot, which creates the images, runs the machine and collects the logs.
// The expect methods then examine what that run left behind, so they have no meaning before it.
class AhciBoot : public ::testing::Test {
protected:
    // A skip here leaves m_scratch empty; that is harmless to the test bodies because GoogleTest
    // does not run them after a skip in SetUp.
    void SetUp() override
    {
        std::string const missing = missingTool({ { "qemu-system-i386", "qemu-system-x86" }, { "hdparm", "hdparm" } });
        if (!missing.empty())
            GTEST_SKIP() << missing;
        m_scratch = std::make_unique<BootScratch>("ahci-boot",
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // The path depends only on the scratch base and the disk's name, so boot and the later checks
    // arrive at the same file without passing it around.
    std::string image(Disk const& disk) const { return m_scratch->base() + "-" + disk.name() + ".img"; }

    Outcome boot(std::vector<Disk> const& disks)
    {
        std::string const packetPath = m_scratch->keep(m_scratch->base() + ".packet");
        std::string const machinePath = m_scratch->keep(m_scratch->base() + ".ini");
        // The program plays the application, whose shutdown message the service honours.
        std::vector<uint8_t> const program = readImage(imagePath("ahcicheck.exe"));
        // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be
        // used in a function that returns an Outcome.
        EXPECT_EQ(writePacket(packetPath,
                              { "osexec.srv", "startup.exe", "oscore.dll", "ostextio.dll", "osexec.dll", "ospci.dll",
                                "osdisks.dll", "osdevsvc.dll", "osdevreg.dll", "oslogfile.dll", "ahci_srv.exe" },
                              { { "korvane.exe", program }, { "ahcicheck.exe", program } }, "[korvane.exe]\r\n"),
                  "");
        std::ofstream machine(machinePath);
        machine << "machine = pc\nmemory = 128M\n";
        uint32_t section = 0;
        for (Disk const& disk : disks) {
            // A new section starts whenever the slot changes, so disks of one adapter must stand
            // next to each other in the list. The starting value 0 means that no disk may use slot
            // 0.
            if (disk.slot != section)
                machine << "\n[ahci " << disk.slot << "]\n";
            section = disk.slot;
            std::string const path = m_scratch->keep(image(disk));
            std::vector<char> bytes = patternBlocks(disk.pattern());
            // The temporary stream closes at the end of this statement, so the contents are in the
            // file before it is resized.
            std::ofstream(path, std::ios::binary).write(bytes.data(), long(bytes.size()));
            // Growing the file keeps the pattern at its start and adds zeros behind it.
            if (disk.huge)
                std::filesystem::resize_file(path, hugeDiskBytes);
            machine << "port" << disk.port << " = " << path << "\n";
            if (disk.cdrom)
                machine << "port" << disk.port << ".cdrom = yes\n";
        }
        // Closed before the boot, since buffered text would otherwise still be missing from the
        // file when the machine description is read.
        machine.close();

        BootRun const run = bootMachine(KORVANE_CHOICE, machinePath, packetPath, *m_scratch, timeLimitSeconds);
        Outcome outcome {
            run.log, { readText(m_scratch->logs() + "/ahci.0.log"), readText(m_scratch->logs() + "/ahci.1.log") }
        };
        EXPECT_TRUE(run.closed) << "the program did not close within " << HostProgram::timeLimit(timeLimitSeconds)
                                << " s\n"
                                << outcome.log << "\n"
                                << outcome.ahciLog[0];
        std::printf("%u passed, %u failed (ahcicheck in the host)\n", run.passed, run.failed);
        EXPECT_EQ(run.failed, 0u) << outcome.log << "\n" << outcome.ahciLog[0] << "\n" << outcome.ahciLog[1];
        // A program that reported nothing would also have no failures, so at least one pass is
        // required.
        EXPECT_GT(run.passed, 0u);
        return outcome;
    }

    // The image holds the pattern with the program's writes over it.
    void expectImage(Disk const& disk)
    {
        // One path serves all disks of a test; each call overwrites the contents of the call
        // before.
        std::string const expected = m_scratch->keep(m_scratch->base() + "-expected.img");
        std::vector<char> const bytes = expectedBlocks(disk.pattern());
        std::ofstream(expected, std::ios::binary).write(bytes.data(), long(bytes.size()));
        // cmp is silent when the files agree, so the output is exactly "same". A difference or a
        // missing file puts its message into the output instead, and the failed expectation prints
        // it.
        EXPECT_EQ(run("cmp '" + expected + "' '" + image(disk) + "' 2>&1 && echo same"), "same\n") << image(disk);
    }

    // hdparm's decoding of the nth IDENTIFY dump of a service log.
    std::string decoded(std::string const& log, unsigned nth)
    {
        std::istringstream lines(log);
        std::string words;
        unsigned seen = 0;
        for (std::string text; std::getline(lines, text);) {
            if (text.find("- device type = 2") == std::string::npos)
                continue;
            // Counts dumps from 0: with nth 1 the first marker is passed over and the lines after
            // the second are collected.
            if (seen++ != nth)
                continue;
            for (uint32_t i = 0; i < dumpLines && std::getline(lines, text); ++i)
                words += text.substr(0, dumpHexChars) + "\n";
            break;
        }
        // If the log has no such dump, words is empty and hdparm gets an empty file;
        // expectIdentify notices the missing model number.
        std::string const path = m_scratch->keep(m_scratch->base() + "-" + std::to_string(nth) + ".identify");
        std::ofstream(path) << words;
        return run("hdparm --Istdin < '" + path + "' 2>&1");
    }

    // The service's description of its nth disk agrees with hdparm's decoding of
    // the IDENTIFY words it logged.
    void expectIdentify(std::string const& log, unsigned nth)
    {
        std::string const hdparm = decoded(log, nth);
        // Stops here when the decoding failed, since two empty strings would pass the comparisons
        // below.
        ASSERT_FALSE(valueAfter(hdparm, "Model Number:").empty()) << hdparm << log;
        EXPECT_EQ(valueAfter(log, "Device: ", nth), valueAfter(hdparm, "Model Number:")) << hdparm;
        EXPECT_EQ(valueAfter(log, "Serial: ", nth), valueAfter(hdparm, "Serial Number:")) << hdparm;
        // The size is held against the test's own constant, not against the log, so it also shows
        // that the dump belongs to a disk of the expected size.
        EXPECT_EQ(valueAfter(hdparm, "LBA    user addressable sectors:"), std::to_string(diskBlocks)) << hdparm;
    }

    std::unique_ptr<BootScratch> m_scratch;
};

// What the check program reported for one disk: its block count, flags and mask, or "absent".
std::string diskLine(std::string const& log, std::string const& name)
{
    return valueAfter(log, std::string(diskLead) + name);
}

}

TEST_F(AhciBoot, PortsOneAndThreeAreServedAndShutdownEndsTheService)
{
    // Ports 1 and 3 leave gaps on purpose: the names must be AHCI010 and AHCI030, with nothing
    // offered for the empty ports around them.
    Disk const first { 4, 0, 1 };
    Disk const second { 4, 0, 3 };
    Outcome const outcome = boot({ first, second });
    // Flags 30B with mask 30A leave bit 0 as the one set option that a client cannot change.
    for (Disk const& disk : { first, second })
        EXPECT_EQ(diskLine(outcome.log, disk.name()), "blocks=4096 flags=30B mask=30A") << outcome.ahciLog[0];
    for (char const* absent : { "AHCI000", "AHCI020", "AHCI040", "AHCI050", "AHCI100" })
        EXPECT_EQ(diskLine(outcome.log, absent), "absent");
    EXPECT_NE(outcome.ahciLog[0].find("DMAMode usable:  true"), std::string::npos) << outcome.ahciLog[0];
    EXPECT_NE(outcome.ahciLog[0].find("READ 256 true"), std::string::npos) << outcome.ahciLog[0];
    // Only the application's message counts.
    EXPECT_NE(outcome.ahciLog[0].find("Shutdown asked by another process, refused"), std::string::npos)
        << outcome.ahciLog[0];
    EXPECT_NE(outcome.ahciLog[0].find("AHCI adapter switched off."), std::string::npos) << outcome.ahciLog[0];
    expectImage(first);
    expectImage(second);
    expectIdentify(outcome.ahciLog[0], 0);
    expectIdentify(outcome.ahciLog[0], 1);
}

TEST_F(AhciBoot, TwoAdaptersAreServedByTwoInstances)
{
    // Different slots give two adapters, hence two service instances with a log each. The second
    // disk is the first one in ahci.1.log, which is why its dump has index 0 there.
    Disk const first { 4, 0, 0 };
    Disk const second { 5, 1, 2 };
    Outcome const outcome = boot({ first, second });
    EXPECT_EQ(diskLine(outcome.log, "AHCI000"), "blocks=4096 flags=30B mask=30A") << outcome.ahciLog[0];
    EXPECT_EQ(diskLine(outcome.log, "AHCI120"), "blocks=4096 flags=30B mask=30A") << outcome.ahciLog[1];
    EXPECT_EQ(diskLine(outcome.log, "AHCI100"), "absent");
    expectImage(first);
    expectImage(second);
    expectIdentify(outcome.ahciLog[1], 0);
}

TEST_F(AhciBoot, AtapiPortIsNotServed)
{
    Disk const disk { 4, 0, 0 };
    Disk const cd { 4, 0, 1, true };
    Outcome const outcome = boot({ disk, cd });
    EXPECT_EQ(diskLine(outcome.log, "AHCI000"), "blocks=4096 flags=30B mask=30A") << outcome.ahciLog[0];
    EXPECT_EQ(diskLine(outcome.log, "AHCI010"), "absent") << outcome.ahciLog[0];
    EXPECT_NE(outcome.ahciLog[0].find("not served, port 1"), std::string::npos) << outcome.ahciLog[0];
    // Its IDENTIFY DEVICE ends in a task-file error that keeps the slot issued: the
    // port is reset, so the next command fails at once instead of timing out.
    EXPECT_NE(outcome.ahciLog[0].find("AHCI command failed, PxIS 40000001"), std::string::npos) << outcome.ahciLog[0];
    EXPECT_EQ(outcome.ahciLog[0].find("timed out"), std::string::npos) << outcome.ahciLog[0];
    expectImage(disk);
    // Compared with the untouched pattern, not with expectedBlocks, because a port that is not
    // served must not have been written to.
    std::vector<char> const bytes = patternBlocks(cd.pattern());
    EXPECT_EQ(readText(image(cd)), std::string(bytes.begin(), bytes.end())) << "the CD's image is unchanged";
}

TEST_F(AhciBoot, DiskPastThirtyTwoBitBlockNumbersIsRefused)
{
    // The huge disk shares its adapter with an ordinary one: refusing the first must not keep the
    // second from being served.
    Disk const huge { 4, 0, 0, false, true };
    Disk const disk { 4, 0, 2 };
    Outcome const outcome = boot({ huge, disk });
    EXPECT_EQ(diskLine(outcome.log, "AHCI000"), "absent") << outcome.ahciLog[0];
    EXPECT_NE(outcome.ahciLog[0].find("- capacity beyond 32-bit block numbers, not served, port 0"), std::string::npos)
        << outcome.ahciLog[0];
    EXPECT_EQ(diskLine(outcome.log, "AHCI020"), "blocks=4096 flags=30B mask=30A") << outcome.ahciLog[0];
    expectImage(disk);
}
