// The SCSI module with the test chip layer over QEMU's virtio SCSI controller
// and its scsi-hd disks: scsicheck.exe uses the disks the service offers, and
// scsicopy.exe copies one onto another with the sector copy task. The images
// must hold exactly what the programs wrote (cmp).
#include "drivers/scsi/tests/virtio/integration/ScsiCheckShared.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "loader/tests/integration/IntegrationResult.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace IntegrationResult;
using namespace MachineBoot;
using namespace ScsiCheck;

namespace {

constexpr int timeLimitSeconds = 240;
constexpr uint32_t slot = 6;

struct Target {
    uint32_t id;
    std::string lines; // the machine file's keys beside targetN, without the prefix
    uint32_t blockSize = 512;
};

std::vector<std::string> const images = {
    "osexec.srv",  "startup.exe",  "oscore.dll",   "ostextio.dll",       "osexec.dll",     "ospci.dll",
    "osdisks.dll", "osdevsvc.dll", "osdevreg.dll", "oslogfile.dll",      "copyengine.dll", "oshostdisks.dll",
    "osclock.dll", "oshostfs.dll", "osrandom.dll", "scsisrv.virtio.srv", "scsicheck.exe",  "scsicopy.exe",
};

struct Outcome {
    std::string log; // the host's, with the programs' lines
    std::string serviceLog; // scsisrv.virtio.0.log
};

std::vector<char> imageBytes(uint32_t disk)
{
    std::vector<char> bytes(ScsiCheck::imageBytes);
    for (uint32_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(imageByte(disk, i));
    return bytes;
}

class ScsiModuleBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string const missing = missingTool({ { "qemu-system-i386", "qemu-system-x86" }, { "cmp", "diffutils" } });
        if (!missing.empty())
            GTEST_SKIP() << missing;
        m_scratch = std::make_unique<BootScratch>("scsi-boot",
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    std::string image(uint32_t id) const { return m_scratch->base() + "-" + std::to_string(id) + ".img"; }

    Outcome boot(std::vector<Target> const& targets, char const* program)
    {
        std::string const packet = m_scratch->keep(m_scratch->base() + ".packet");
        std::string const machinePath = m_scratch->keep(m_scratch->base() + ".ini");
        EXPECT_EQ(writePacket(packet, images, {}, std::string("[") + program + "]\r\n"), "");
        std::ofstream machine(machinePath);
        machine << "machine = pc\nmemory = 128M\n\n[virtio-scsi " << slot << "]\n";
        for (Target const& target : targets) {
            std::string const path = m_scratch->keep(image(target.id));
            std::vector<char> const bytes = imageBytes(target.id + 1);
            std::ofstream(path, std::ios::binary).write(bytes.data(), long(bytes.size()));
            std::string const key = "target" + std::to_string(target.id);
            machine << key << " = " << path << "\n";
            size_t start = 0;
            while (start < target.lines.size()) {
                size_t const end = target.lines.find('\n', start);
                machine << key << target.lines.substr(start, end - start) << "\n";
                start = end == std::string::npos ? target.lines.size() : end + 1;
            }
        }
        machine.close();

        BootRun const run = bootMachine(KORVANE_CHOICE, machinePath, packet, *m_scratch, timeLimitSeconds);
        Outcome outcome { run.log, readText(m_scratch->logs() + "/scsisrv.virtio.0.log") };
        EXPECT_TRUE(run.closed) << "the program did not close within " << HostProgram::timeLimit(timeLimitSeconds)
                                << " s\n"
                                << outcome.log << "\n"
                                << outcome.serviceLog;
        std::printf("%u passed, %u failed (%s in the host)\n", run.passed, run.failed, program);
        EXPECT_EQ(run.failed, 0u) << outcome.log << "\n" << outcome.serviceLog;
        EXPECT_GT(run.passed, 0u);
        return outcome;
    }

    // The image holds its pattern, with the check program's write over it when written.
    void expectImage(uint32_t id, uint32_t blockSize, bool written)
    {
        std::string const expected = m_scratch->keep(m_scratch->base() + "-expected.img");
        std::vector<char> bytes = imageBytes(id + 1);
        for (uint32_t i = writeStart * blockSize; written && i < (writeStart + writeCount) * blockSize; ++i)
            bytes[i] = char(writtenByte(id + 1, i));
        std::ofstream(expected, std::ios::binary).write(bytes.data(), long(bytes.size()));
        EXPECT_EQ(run("cmp '" + expected + "' '" + image(id) + "' 2>&1 && echo same"), "same\n") << image(id);
    }

    std::unique_ptr<BootScratch> m_scratch;
};

std::string diskLine(std::string const& log, std::string const& name)
{
    return valueAfter(log, std::string(diskLead) + name + " ");
}

std::string description(std::string const& log, std::string const& name, unsigned index)
{
    return valueAfter(log, std::string(descriptionLead) + name + " " + std::to_string(index) + " ");
}

}

TEST_F(ScsiModuleBoot, TargetsAreServedWithTheirNamesBlockSizesAndWriteProtection)
{
    std::vector<Target> const targets = {
        { 0, ".readonly = yes\n" },
        { 3, ".vendor = ACME CO\n.product = Disk = Three!\n" },
        { 5, ".vendor = KORVANE\n.product = Big Blocks\n.blocksize = 4096\n", 4096 },
    };
    Outcome const outcome = boot(targets, "scsicheck.exe");
    // Every disk answered its first TEST UNIT READY with the power-on unit attention.
    EXPECT_EQ(outcome.serviceLog.find("ERROR: DEVICE FAILS AT TestUnitReady"), std::string::npos) << outcome.serviceLog;
    struct Expected {
        char const* name;
        char const* disk;
        char const* vendor;
        char const* product;
        char const* target;
        char const* written; // blocks of the check program's write
    };
    Expected const disks[] = {
        { "SCSI000", "blocks=4096 size=512", "QEMU", "QEMU HARDDISK", "0", "0" },
        { "SCSI030", "blocks=4096 size=512", "ACME CO", "Disk = Three!", "3", "200" },
        { "SCSI050", "blocks=512 size=4096", "KORVANE", "Big Blocks", "5", "200" },
    };
    for (Expected const& disk : disks) {
        std::string const log = outcome.log;
        EXPECT_EQ(diskLine(log, disk.name), disk.disk) << outcome.serviceLog;
        EXPECT_EQ(description(log, disk.name, 0), "SCSI #0");
        EXPECT_EQ(description(log, disk.name, 2), disk.target);
        EXPECT_EQ(description(log, disk.name, 3), "0");
        EXPECT_EQ(description(log, disk.name, 4), disk.product);
        EXPECT_EQ(description(log, disk.name, 6), disk.vendor);
        EXPECT_EQ(valueAfter(log, std::string(diskLead) + disk.name + " written="), disk.written);
    }
    for (char const* absent : { "SCSI010", "SCSI020", "SCSI040", "SCSI060" })
        EXPECT_EQ(diskLine(outcome.log, absent), "absent");
    expectImage(0, 512, false);
    expectImage(3, 512, true);
    expectImage(5, 4096, true);
}

TEST_F(ScsiModuleBoot, SectorCopyTaskCopiesOneTargetOntoAnother)
{
    Outcome const outcome = boot({ { 3, "" }, { 5, "" } }, "scsicopy.exe");
    EXPECT_NE(outcome.log.find(std::string(copyLead)
                               + "blocks=4096 read-errors=0 write-errors=0 verify-errors=0 not-copied=0"),
              std::string::npos)
        << outcome.log << "\n"
        << outcome.serviceLog;
    EXPECT_EQ(run("cmp '" + image(3) + "' '" + image(5) + "' 2>&1 && echo same"), "same\n");
}
