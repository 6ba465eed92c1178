// ata_srv.srv on simulated machines of QEMU's PIIX IDE: atacheck.exe starts it and
// uses the disks it offers. The images must hold exactly what the program wrote
// (cmp), and the identify record the service logged must be what hdparm decodes
// from the disk's IDENTIFY words.
#include "drivers/ata/tests/integration/AtaCheckImages.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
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

constexpr int timeLimitSeconds = 120;
// In 512-byte blocks this is 419,430,400, above the 268,435,456 that 28-bit block numbers reach.
constexpr uint64_t bigDiskBytes = 200ull << 30;
constexpr uint64_t hugeDiskBytes = 3ull << 40; // past 2^32 blocks

// The index does more than name the disk: it also picks the image's file name and, plus 1, its
// byte pattern, so two disks of one scenario need different indexes.
struct Disk {
    char const* key; // in the machine file's [ide] section
    uint32_t index; // of the disk's name: IDE000 is 0, IDE001 1, IDE010 2
    bool big;
    bool cdrom = false;
    uint64_t bytes = bigDiskBytes; // of a big disk
};

struct Scenario {
    std::vector<Disk> disks;
    // 0 leaves the option out of the host's command line altogether.
    uint32_t bootFlags;
    char const* program = "atacheck.exe";
};

// The images the programs need beside the service.
std::vector<std::string> const images = { "osexec.srv",   "startup.exe",    "oscore.dll",      "ostextio.dll",
                                          "osexec.dll",   "ospci.dll",      "osdisks.dll",     "osdevsvc.dll",
                                          "osdevreg.dll", "oslogfile.dll",  "ata_srv.srv",     "atacheck.exe",
                                          "atacopy.exe",  "copyengine.dll", "oshostdisks.dll", "osclock.dll",
                                          "oshostfs.dll", "osrandom.dll" };

struct Outcome {
    std::string log; // the host's, with the program's lines
    std::string ataLog; // ide.0.log
};

// A test calls boot() first, which writes the images and runs the machine. expectImage() and
// decoded() then work on the files and the log it left behind, so they have no meaning before it.
class AtaBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns before the scratch files exist, and gtest then leaves out the test's
        // body, so no test meets a null m_scratch.
        std::string const missing = missingTool({ { "qemu-system-i386", "qemu-system-x86" }, { "hdparm", "hdparm" } });
        if (!missing.empty())
            GTEST_SKIP() << missing;
        // The test's own name goes into the scratch name, which keeps the files of different tests
        // apart.
        m_scratch = std::make_unique<BootScratch>("ata-boot",
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    std::string image(Disk const& disk) const { return m_scratch->base() + "-" + std::to_string(disk.index) + ".img"; }

    // Failures in here are EXPECTs because gtest's ASSERT cannot be used in a function that
    // returns a value; the test goes on with whatever outcome there is.
    Outcome boot(Scenario const& scenario)
    {
        std::string const packetPath = m_scratch->keep(m_scratch->base() + ".packet");
        std::string const machinePath = m_scratch->keep(m_scratch->base() + ".ini");
        // The bracketed program name in the packet's text selects what the machine runs,
        // atacheck.exe unless the scenario names another.
        EXPECT_EQ(writePacket(packetPath, images, {}, std::string("[") + scenario.program + "]\r\n"), "");
        std::ofstream machine(machinePath);
        machine << "machine = pc\nmemory = 128M\n\n[ide]\n";
        for (Disk const& disk : scenario.disks) {
            std::string const path = m_scratch->keep(image(disk));
            std::vector<char> bytes = patternBlocks(disk.index + 1);
            // The temporary stream is closed at the end of this statement, so the pattern is in
            // the file before resize_file changes its length.
            std::ofstream(path, std::ios::binary).write(bytes.data(), long(bytes.size()));
            // Growing the file keeps the pattern at its start and makes the rest read as zeros,
            // without writing 200 GiB.
            if (disk.big)
                std::filesystem::resize_file(path, disk.bytes);
            machine << disk.key << " = " << path << "\n";
            if (disk.cdrom)
                machine << disk.key << ".cdrom = yes\n";
        }
        // Closing writes out the buffered text; the host reads this file next.
        machine.close();

        std::vector<std::string> options;
        // The flags are passed in decimal: 0x100000 becomes 1048576.
        if (scenario.bootFlags)
            options = { "--boot-flags", std::to_string(scenario.bootFlags) };
        BootRun const run = bootMachine(KORVANE_CHOICE, machinePath, packetPath, *m_scratch, timeLimitSeconds, options);
        // The service's log is a file of its own, numbered by instance; these machines are judged
        // by that of instance 0.
        Outcome outcome { run.log, readText(m_scratch->logs() + "/ide.0.log") };
        EXPECT_TRUE(run.closed) << "the program did not close within " << HostProgram::timeLimit(timeLimitSeconds)
                                << " s\n"
                                << outcome.log << "\n"
                                << outcome.ataLog;
        std::printf("%u passed, %u failed (%s in the host)\n", run.passed, run.failed, scenario.program);
        EXPECT_EQ(run.failed, 0u) << outcome.log << "\n" << outcome.ataLog;
        // No failures would also be the result of a program that checked nothing, so at least one
        // passed check is required.
        EXPECT_GT(run.passed, 0u);
        return outcome;
    }

    // The image holds the pattern with the program's writes over it.
    void expectImage(Disk const& disk)
    {
        std::string const expected = m_scratch->keep(m_scratch->base() + "-expected.img");
        {
            std::vector<char> const bytes = expectedBlocks(disk.index + 1);
            std::ofstream(expected, std::ios::binary).write(bytes.data(), long(bytes.size()));
        }
        std::string const path = image(disk);
        // cmp prints nothing when the bytes agree, so the output is exactly "same"; otherwise its
        // message appears in the failure. The limit keeps the comparison to the first diskBlocks
        // blocks, as a big disk's image goes on after them.
        EXPECT_EQ(run("cmp -n " + std::to_string(uint64_t(diskBlocks) * blockBytes) + " '" + expected + "' '" + path
                      + "' 2>&1 && echo same"),
                  "same\n")
            << path;
        // The first comparison stops long before highLba, so the writes there need one of their
        // own.
        if (disk.big) {
            std::vector<char> const bytes = writtenBlocks(disk.index + 1, highLba, highCount);
            // This replaces the contents of the expected file, which is possible only because the
            // first comparison is already done.
            std::ofstream(expected, std::ios::binary).write(bytes.data(), long(bytes.size()));
            // The product needs 64 bits: block 2^28 of 512 bytes already lies at byte 2^37.
            std::string const skip = std::to_string(uint64_t(highLba) * blockBytes);
            // The pair after -i skips nothing in the expected file and skip bytes in the image, so
            // the short file is compared with the blocks at highLba.
            EXPECT_EQ(run("cmp -n " + std::to_string(bytes.size()) + " -i 0:" + skip + " '" + expected + "' '" + path
                          + "' 2>&1 && echo same"),
                      "same\n")
                << "the blocks past 28-bit block numbers";
        }
    }

    // hdparm's decoding of the identify words the program read for the disk.
    std::string decoded(std::string const& log, std::string const& name)
    {
        // The program spreads the words over several log lines. Those that carry this disk's lead
        // are joined in log order, without the lead and whatever the host put before it.
        std::string words;
        // The space after the name belongs to the lead, so only the whole name matches.
        std::string const lead = std::string(identifyLead) + name + " ";
        std::istringstream lines(log);
        for (std::string text; std::getline(lines, text);) {
            size_t at = text.find(lead);
            if (at != std::string::npos)
                words += text.substr(at + lead.size()) + "\n";
        }
        std::string const path = m_scratch->keep(m_scratch->base() + "-" + name + ".identify");
        std::ofstream(path) << words;
        // hdparm takes the words from standard input here, so it needs no real drive. Its error
        // text is kept, to show in a failing test.
        return run("hdparm --Istdin < '" + path + "' 2>&1");
    }

    std::unique_ptr<BootScratch> m_scratch;
};

// Gives what the program printed after the disk's name: its size and options, or "absent" if the
// service offers no such disk.
std::string diskLine(std::string const& log, char const* name)
{
    return valueAfter(log, std::string(diskLead) + name);
}

}

TEST_F(AtaBoot, MasterOnlyIsServedByInterruptsAndDma)
{
    Disk const master { "primary.master", 0, false };
    Outcome const outcome = boot({ { master }, 0 });
    // The flags exceed the mask by bit 0 alone: 0x30B against 0x30A. That bit is set while
    // interrupts are in use.
    EXPECT_EQ(diskLine(outcome.log, "IDE000"), "blocks=4096 flags=30B mask=30A") << outcome.ataLog;
    for (char const* absent : { "IDE001", "IDE010", "IDE011" })
        EXPECT_EQ(diskLine(outcome.log, absent), "absent");
    EXPECT_NE(outcome.ataLog.find("- found standard IDE controller (0101h)"), std::string::npos) << outcome.ataLog;
    EXPECT_NE(outcome.ataLog.find("            - IRQ confirmed = true"), std::string::npos) << outcome.ataLog;
    EXPECT_NE(outcome.ataLog.find("DMAMode usable:  true"), std::string::npos) << outcome.ataLog;
    expectImage(master);

    std::string const hdparm = decoded(outcome.log, "IDE000");
    // Without this check a failed hdparm run could pass, as two missing values would compare equal
    // below.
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
    // The last argument counts occurrences from 0, so 1 picks the serial number logged for the
    // second disk, the slave.
    EXPECT_EQ(valueAfter(outcome.ataLog, "Serial: ", 1), valueAfter(hdparm, "Serial Number:")) << hdparm;
    // The two must differ, or the service could have identified the master twice and still passed.
    EXPECT_NE(valueAfter(outcome.ataLog, "Serial: ", 0), valueAfter(outcome.ataLog, "Serial: ", 1));
}

TEST_F(AtaBoot, BootFlagMakesEveryWaitPoll)
{
    Disk const master { "primary.master", 0, false };
    Outcome const outcome = boot({ { master }, 0x100000 });
    // Without interrupts the base option bit is clear; DMA runs by polling.
    EXPECT_EQ(diskLine(outcome.log, "IDE000"), "blocks=4096 flags=30A mask=30A") << outcome.ataLog;
    EXPECT_NE(outcome.ataLog.find("IRQ will not be used"), std::string::npos) << outcome.ataLog;
    // The line that reports a usable interrupt must be missing as well, so the flag is shown to
    // act and not only to be logged.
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
    // The count is taken from the LBA48 line because the 28-bit field cannot hold a number this
    // large.
    EXPECT_EQ(valueAfter(hdparm, "LBA48  user addressable sectors:"), blocks) << hdparm;
}

TEST_F(AtaBoot, CdDriveIsTypedButNotServed)
{
    Disk const master { "primary.master", 0, false };
    // Index 2 stands for IDE010, the master of the second channel, so the image carries pattern 3.
    Disk const cd { "secondary.master", 2, false, true };
    Outcome const outcome = boot({ { master, cd }, 0 });
    EXPECT_EQ(diskLine(outcome.log, "IDE000"), "blocks=4096 flags=30B mask=30A") << outcome.ataLog;
    EXPECT_EQ(diskLine(outcome.log, "IDE010"), "absent") << outcome.ataLog;
    // The drive must appear in the log under its channel as ATAPI. Being absent alone would not
    // tell a recognised CD drive from one that was never found.
    EXPECT_NE(outcome.ataLog.find("   Channel 1\r\n      ATAPI Device 0\r\n"), std::string::npos) << outcome.ataLog;
    expectImage(master);
    std::vector<char> const bytes = patternBlocks(cd.index + 1, diskBlocks);
    // The whole file is compared, length included, so a single stray write to the CD would show.
    EXPECT_EQ(readText(image(cd)), std::string(bytes.begin(), bytes.end())) << "the CD's image is unchanged";
}

TEST_F(AtaBoot, SectorCopyTaskCopiesOneIdeDiskOntoTheOther)
{
    Disk const master { "primary.master", 0, false };
    Disk const slave { "primary.slave", 1, false };
    Outcome const outcome = boot({ { master, slave }, 0, "atacopy.exe" });
    EXPECT_NE(outcome.log.find("atacopy blocks=4096 read-errors=0 write-errors=0 verify-errors=0 not-copied=0"),
              std::string::npos)
        << outcome.log;
    // The images started with patterns 1 and 2, so they can be equal only through the copy. There
    // is no length limit here: both files are compared to their ends.
    EXPECT_EQ(run("cmp '" + image(master) + "' '" + image(slave) + "' 2>&1 && echo same"), "same\n");
}

TEST_F(AtaBoot, DiskPastThirtyTwoBitBlockNumbersIsRefusedNotCut)
{
    // The disk has 6,442,450,944 blocks of 512 bytes. Cut to 32 bits that would be 2,147,483,648,
    // a believable but wrong size, so the service has to refuse the disk.
    Disk const huge { "primary.master", 0, true, false, hugeDiskBytes };
    // boot() still asks for a passed check, so the program has to run and report even though no
    // disk is offered.
    Outcome const outcome = boot({ { huge }, 0 });
    EXPECT_EQ(diskLine(outcome.log, "IDE000"), "absent") << outcome.ataLog;
    EXPECT_NE(outcome.ataLog.find("capacity beyond 32-bit block numbers: not served"), std::string::npos)
        << outcome.ataLog;
}
