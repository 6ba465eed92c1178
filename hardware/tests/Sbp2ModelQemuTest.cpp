// The SBP-2 disk unit's commands on QEMU's scsi-hd: READ(10) and WRITE(10)
// with direct and page-table data descriptors moving the data between the
// images and the initiator's RAM, a CHECK CONDITION's sense in the status
// block, and a bus reset in the middle of a read followed by a fresh login and
// the read again.
#include "hardware/device/ScsiExecutor.h"
#include "hardware/ieee1394/Sbp2Model.h"
#include "hardware/machine/MachineFile.h"
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/qemu/QemuProcess.h"
#include "hardware/tests/MachineTestSupport.h"
#include "hardware/tests/Sbp2TestHost.h"
#include "hardware/tests/TestModel.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace HostKernel;
using namespace MachineTest;
using namespace Sbp2Test;

namespace {

constexpr uint64_t diskGuid = 0x0001A30000009ABCull;
constexpr uint32_t blockBytes = 512;
// TestHost takes this as the lowest RAM address the bus side may reach, so the ORB, the login
// response, the page table and the data buffers of these tests all lie above it.
constexpr uint32_t reachFrom = 0x100000;
// In order: the ORB, the login response and the page table. Management and command ORBs share the
// first address, so a login overwrites the last command and each command is written again before
// it is run.
constexpr Layout layout = { 0x200000, 0x200400, 0x201000 };

// Reads an image on the host's side, past the machine and the model, which gives an independent
// copy to compare with. The vector starts as zeros, and a read that ends early leaves the rest
// zero.
std::vector<uint8_t> fileBytes(std::string const& path, uint32_t offset, uint32_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::vector<uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), length);
    return bytes;
}

// Builds a ten-byte CDB with its numbers big-endian: the LBA in bytes 2 to 5, the block count in
// bytes 7 and 8. LBA 96 with 256 blocks puts 0x60 in byte 5, 1 in byte 7 and 0 in byte 8.
std::vector<uint8_t> blockCdb(uint8_t operation, uint32_t lba, uint16_t blocks)
{
    return { operation,    0, uint8_t(lba >> 24),   uint8_t(lba >> 16), uint8_t(lba >> 8),
             uint8_t(lba), 0, uint8_t(blocks >> 8), uint8_t(blocks),    0 };
}

constexpr uint8_t read10 = 0x28;
constexpr uint8_t write10 = 0x2A;

// The meaning of size depends on pageTable: a byte count for a direct buffer, the number of
// entries for a page table. Four blocks go in as 2048 when direct, but as 3 when gathered from
// three pieces. The speed code and the payload index are both 2 and have to change together.
uint32_t flags(bool fromTarget, uint32_t size, bool pageTable)
{
    return Sbp2::OrbNotify | (fromTarget ? Sbp2::CmdDirectionFromTarget : 0u) | 2u << Sbp2::CmdSpeedShift
        | Sbp2::MaxPayloadBySpeed[2] << Sbp2::CmdMaxPayloadShift | (pageTable ? Sbp2::CmdPageTablePresent : 0u) | size;
}

class Sbp2ModelQemu : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
    // possibly with null pointers.
    void SetUp() override
    {
        std::string const qemu = QemuProcess::find();
        if (qemu.empty())
            GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
        first = directory.image("first.img", 3);
        second = directory.image("second.img", 9);
        MachineDescription description;
        std::string error;
        ASSERT_TRUE(readMachineFile(directory.file("machine.ini", "machine = pc\nmemory = 32M\n"), description, error))
            << error;
        ModelPlacement placement;
        auto model = std::make_unique<ModelTest::TestModel>();
        // Ownership of the model leaves with the placement, which is moved into the machine, so
        // the raw pointer is taken first. It is needed again once the machine is up, to hand the
        // SCSI side to the node.
        ModelTest::TestModel* testModel = model.get();
        placement.model = std::move(model);
        MachineDisk disk;
        disk.key = "target0";
        disk.path = first;
        placement.targets.push_back(disk);
        // The first push_back stored a copy, so the same variable can be changed into the second
        // disk.
        disk.key = "target3";
        disk.unit = 3;
        disk.path = second;
        placement.targets.push_back(disk);
        std::vector<ModelPlacement> models;
        models.push_back(std::move(placement));
        machine = SimulatedMachine::create(description, qemu, collect, error, std::move(models));
        ASSERT_TRUE(machine) << error << "\n" << logText();
        ASSERT_NE(testModel->scsi(), nullptr);
        host = std::make_unique<TestHost>(machine->ram(), machine->ramSize(), reachFrom);
        Sbp2NodeSetup setup;
        setup.guid = diskGuid;
        // Each pair is a LUN and the SCSI unit behind it: LUN 0 reaches the first image, LUN 1 the
        // second at unit 3. The numbers differ on purpose in the second pair, so a LUN passed on
        // as the unit would miss its disk.
        setup.luns = { { 0, 0 }, { 1, 3 } };
        // With false the node has no thread of its own: work queued by a register write waits
        // until runPending is called.
        node = std::make_shared<Sbp2Node>(setup, false);
        node->attachScsi(testModel->scsi());
        ASSERT_TRUE(host->bus.addNode(node));
    }
    void TearDown() override
    {
        // The host works on the machine's RAM and the node on its model's SCSI side, so both go
        // before the machine that they point into.
        host.reset();
        node.reset();
        machine.reset();
    }

    uint8_t* ram() { return machine->ram(); }
    StatusBlock login(uint16_t lun) { return manage(*host, *node, layout, Sbp2::FunctionLogin, lun); }
    // Runs the command ORB at layout.orb on the LUN's agent (index in ROM order).
    StatusBlock run(uint32_t agent)
    {
        // The login has already left a status behind. Comparing counts tells a new one from that;
        // if none arrives the result is an empty block, which callers detect by its empty bytes.
        size_t const before = host->statusCount();
        host->writePointer(commandAgent + agent * Sbp2::AgentRegisterBytes + Sbp2::OrbPointer, layout.orb);
        node->runPending();
        return host->statusCount() > before ? host->lastStatus() : StatusBlock();
    }
    uint16_t self() { return host->bus.hostNodeId(); }
    std::vector<uint8_t> at(uint32_t physical, uint32_t length)
    {
        return std::vector<uint8_t>(ram() + physical, ram() + physical + length);
    }

    MachineDirectory directory;
    std::string first, second;
    std::unique_ptr<SimulatedMachine> machine;
    std::unique_ptr<TestHost> host;
    std::shared_ptr<Sbp2Node> node;
};

}

TEST_F(Sbp2ModelQemu, ReadsAndWritesThroughDirectAndPageTableDescriptors)
{
    ASSERT_EQ(login(0).sbpStatus, Sbp2::SbpNoInfo);
    ASSERT_EQ(login(1).sbpStatus, Sbp2::SbpNoInfo);

    // READ(10) of four blocks straight into one buffer: the first command after
    // power-on is good (the unit took the disk's unit attention at login).
    std::memset(ram() + 0x300000, 0, 4 * blockBytes);
    // Four blocks are 2048 bytes, and LBA 5 starts at byte 2560 of the image, which is where the
    // comparison below reads.
    commandOrb(*host, layout.orb, self(), 0x300000, flags(true, 4 * blockBytes, false), blockCdb(read10, 5, 4));
    StatusBlock status = run(0);
    ASSERT_FALSE(status.bytes.empty()) << logText();
    EXPECT_EQ(status.bytes.size(), 8u);
    EXPECT_EQ(status.response, Sbp2::RespRequestComplete);
    EXPECT_EQ(status.sbpStatus, Sbp2::SbpNoInfo);
    EXPECT_FALSE(status.dead);
    EXPECT_EQ(status.source, Sbp2::SourceOrbListEnds);
    EXPECT_EQ(at(0x300000, 4 * blockBytes), fileBytes(first, 5 * blockBytes, 4 * blockBytes));

    // WRITE(10) of four blocks gathered from three uneven pages of a page table.
    struct Piece {
        // The lengths add up to 2048 bytes, exactly four blocks, but the seams fall at bytes 1000
        // and 1048. The second block therefore takes data from all three pieces.
        uint32_t physical, length;
    } const pieces[] = { { 0x310000, 1000 }, { 0x320000, 48 }, { 0x330000, 1000 } };
    std::vector<uint8_t> written;
    std::vector<uint32_t> table;
    for (Piece const& piece : pieces) {
        for (uint32_t i = 0; i < piece.length; ++i)
            ram()[piece.physical + i] = uint8_t(i * 13 + piece.length);
        written.insert(written.end(), ram() + piece.physical, ram() + piece.physical + piece.length);
        // An entry is two quadlets: the length in the upper part of the first, then the address.
        table.insert(table.end(), { piece.length << Sbp2::SegmentLengthShift, piece.physical });
    }
    host->put(layout.pageTable, table);
    // Taken before the write, at the same LBA on the first disk, so a command sent to the wrong
    // unit shows up as a change.
    std::vector<uint8_t> const untouched = fileBytes(first, 100 * blockBytes, 4 * blockBytes);
    commandOrb(*host, layout.orb, self(), layout.pageTable, flags(false, 3, true), blockCdb(write10, 100, 4));
    status = run(1);
    ASSERT_FALSE(status.bytes.empty());
    EXPECT_EQ(status.sbpStatus, Sbp2::SbpNoInfo);
    EXPECT_FALSE(status.dead);
    EXPECT_EQ(fileBytes(second, 100 * blockBytes, 4 * blockBytes), written);
    EXPECT_EQ(fileBytes(first, 100 * blockBytes, 4 * blockBytes), untouched); // the other LUN's disk

    // And read back through a page table of 32 pages of 4096 bytes (128 KiB, 256 blocks).
    table.clear();
    // The pages lie 8192 bytes apart, leaving a gap after each, so data stored in one contiguous
    // run would fail from page 1 on.
    for (uint32_t i = 0; i < 32; ++i)
        table.insert(table.end(), { Sbp2::PageBytes << Sbp2::SegmentLengthShift, 0x400000 + i * 2 * Sbp2::PageBytes });
    host->put(layout.pageTable, table);
    commandOrb(*host, layout.orb, self(), layout.pageTable, flags(true, 32, true), blockCdb(read10, 96, 256));
    status = run(1);
    EXPECT_EQ(status.sbpStatus, Sbp2::SbpNoInfo);
    // Blocks 96 to 351 include the four written above: they fill bytes 2048 to 4095 of page 0, so
    // this read also returns the gathered data.
    std::vector<uint8_t> const expected = fileBytes(second, 96 * blockBytes, 256 * blockBytes);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(
            at(0x400000 + i * 2 * Sbp2::PageBytes, Sbp2::PageBytes),
            std::vector<uint8_t>(expected.begin() + i * Sbp2::PageBytes, expected.begin() + (i + 1) * Sbp2::PageBytes))
            << "page " << i;
}

TEST_F(Sbp2ModelQemu, ACheckConditionCarriesItsSenseInTheStatusBlock)
{
    ASSERT_EQ(login(0).sbpStatus, Sbp2::SbpNoInfo);
    std::memset(ram() + 0x300000, 0xC5, 2 * blockBytes);
    // The read starts at the image's last block and asks for two, so its second block lies past
    // the end. The 0xC5 fill shows whether anything was stored before the refusal.
    commandOrb(*host, layout.orb, self(), 0x300000, flags(true, 2 * blockBytes, false),
               blockCdb(read10, imageBytes / blockBytes - 1, 2));
    StatusBlock const status = run(0);
    ASSERT_EQ(status.bytes.size(), size_t(Sbp2::ScsiStatusBytes)) << logText();
    // The length field counts quadlets less one: a plain status of 8 bytes would give 1.
    EXPECT_EQ(status.length, Sbp2::ScsiStatusBytes / 4 - 1);
    // The transport and the SBP-2 layer report success even though the disk refused. The failure
    // shows only in the dead bit and the sense bytes.
    EXPECT_EQ(status.response, Sbp2::RespRequestComplete);
    EXPECT_EQ(status.sbpStatus, Sbp2::SbpNoInfo);
    EXPECT_TRUE(status.dead);
    EXPECT_EQ(status.bytes[Sbp2::ScsiStatusByte], 0x02); // current error, CHECK CONDITION
    EXPECT_EQ(status.bytes[Sbp2::ScsiSenseKeyByte] & Sbp2::SenseKeyMask, 0x05); // ILLEGAL REQUEST
    EXPECT_EQ(status.bytes[Sbp2::ScsiSenseCodeByte], 0x21); // LBA out of range
    EXPECT_EQ(ram()[0x300000], 0xC5);
    Ieee1394Answer const state = host->send(Ieee1394::TcodeReadQuadletRequest, commandAgent + Sbp2::AgentState);
    EXPECT_EQ(state.response.quadlet, Sbp2::AgentStateDead);
}

TEST_F(Sbp2ModelQemu, ABusResetDuringAReadDropsItsStatusAndTheReadAfterANewLoginIsRight)
{
    ASSERT_EQ(login(0).sbpStatus, Sbp2::SbpNoInfo);
    bool reset = false;
    // The hook stays installed for the second read too, so the flag limits it to one reset.
    node->setCommandHook([&](uint8_t const*) {
        if (!reset) {
            reset = true;
            host->bus.reset();
        }
    });
    std::memset(ram() + 0x300000, 0, 8 * blockBytes);
    commandOrb(*host, layout.orb, self(), 0x300000, flags(true, 8 * blockBytes, false), blockCdb(read10, 40, 8));
    EXPECT_TRUE(run(0).bytes.empty()); // no status: the command went with the reset
    EXPECT_TRUE(reset);
    // The reset does not remove the login, it only marks it held for a reconnect.
    ASSERT_EQ(node->logins().size(), 1u);
    EXPECT_TRUE(node->logins()[0].held);

    // The initiator logs in afresh and reads again.
    ASSERT_EQ(login(0).sbpStatus, Sbp2::SbpNoInfo);
    // Cleared again so that data left by the interrupted read cannot pass for the result of this
    // one.
    std::memset(ram() + 0x300000, 0, 8 * blockBytes);
    commandOrb(*host, layout.orb, self(), 0x300000, flags(true, 8 * blockBytes, false), blockCdb(read10, 40, 8));
    StatusBlock const status = run(0);
    ASSERT_FALSE(status.bytes.empty());
    EXPECT_EQ(status.sbpStatus, Sbp2::SbpNoInfo);
    EXPECT_EQ(at(0x300000, 8 * blockBytes), fileBytes(first, 40 * blockBytes, 8 * blockBytes));
}

TEST(Sbp2MachineQemu, AMachineFilesSbp2DisksGetTheControllersScsiBus)
{
    std::string const qemu = QemuProcess::find();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    MachineDirectory directory;
    std::string const image = directory.image("lun.img", 5);
    std::string const own = directory.image("own.img", 6);
    MachineDescription description;
    std::string error;
    ASSERT_TRUE(readMachineFile(directory.file("machine.ini",
                                               "machine = pc\nmemory = 32M\n[ohci1394 5]\n"
                                               "node0 = 0x0001A30000000001\nnode0.lun1 = "
                                                   + image + "\nsbp2 = " + own + "\n"),
                                description, error))
        << error;
    // The log lines are shared with the other tests of the program, so old ones must go before the
    // search for this machine's line.
    logLines.clear();
    // No model placements are passed, unlike in the fixture: the controller and its disks have to
    // come from the machine file alone.
    std::unique_ptr<SimulatedMachine> machine = SimulatedMachine::create(description, qemu, collect, error);
    ASSERT_TRUE(machine) << error << "\n" << logText();
    EXPECT_NE(logText().find("machine: SCSI bus of model 00:05.0"), std::string::npos) << logText();
    bool found = false;
    for (uint32_t i = 0; i < machine->functionCount(); ++i) {
        PciFunctionEntry entry;
        // The entry is examined only if functionEntry succeeded, and an earlier match is kept
        // while the loop goes on.
        found = found || (machine->functionEntry(i, entry) && entry.device == 5 && entry.classCode == 0x0C0010);
    }
    EXPECT_TRUE(found);
}
