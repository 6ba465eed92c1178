// The 78xx chip model placed by the machine file's "[scsi-78xx SLOT]" section,
// driven through the machine's ports with command blocks in its RAM, its
// commands run by QEMU's scsi-hd: writes and reads with the data at the
// scatter addresses and in the image, a CHECK CONDITION and the sense fetch
// after it, a CDB by address, a short transfer's residual, an absent target.
#include "hardware/machine/MachineFile.h"
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/qemu/QemuProcess.h"
#include "hardware/scsi/Chip78xxModel.h"
#include "hardware/tests/MachineTestSupport.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace Chip78xx;
using namespace HostKernel;

namespace {

// Physical addresses in the machine's RAM, given to the chip as they are. The areas must not
// overlap: slot 6 has its list at 0x206600, and the highest data buffer, data + 0xB000, still ends
// below sense at 0x220000.
constexpr uint32_t queueIn = 0x200000;
constexpr uint32_t queueOut = 0x201000;
constexpr uint32_t blocks = 0x202000;
constexpr uint32_t lists = 0x206000;
constexpr uint32_t data = 0x210000;
constexpr uint32_t sense = 0x220000;
constexpr uint32_t cdbCopy = 0x221000;
// Both FIFO positions wrap at this count. The test posts six blocks and collects five completions,
// so neither FIFO reaches its second lap.
constexpr uint32_t entries = 8; // N = 7
constexpr uint32_t blockBytes = commandBlockBytesMode0;
constexpr uint32_t sectorBytes = 512;
constexpr int waitSeconds = 30; // a bound for the sequencer thread and QEMU, not a time the test measures

// The rest of the program stays zero because the vector starts zeroed; the header must fit in
// programBytesMode0.
std::vector<uint8_t> placeholder()
{
    std::string const header = std::string(placeholderHeaderStart) + '0' + placeholderHeaderEnd;
    std::vector<uint8_t> bytes(programBytesMode0);
    std::memcpy(bytes.data(), header.data(), header.size());
    return bytes;
}

// Copies bytewise because the target is a byte offset in a block or in RAM, with no promise of
// alignment.
void put32(uint8_t* at, uint32_t value)
{
    std::memcpy(at, &value, 4);
}

// The host's side of one adapter: registers through the ports, blocks and FIFOs in RAM.
struct Adapter {
    SimulatedMachine& machine;
    // Filled in by the test's search loop; reg, set and wait use its BARs and interrupt line, so
    // nothing here works before that.
    PciFunctionEntry chip;
    uint8_t hostPosition = 0;
    // The next queue-out entry to look at; it moves on only when completed() takes an entry.
    uint8_t readPosition = 0;

    uint8_t* ram(uint32_t physical) { return machine.ram() + physical; }
    uint8_t reg(uint32_t index) { return uint8_t(machine.portRead(uint16_t(chip.barBase[0] + index), 1)); }
    void set(uint32_t index, uint8_t value) { machine.portWrite(uint16_t(chip.barBase[0] + index), 1, value); }
    // Spreads the word over four consecutive registers, low byte first: 0x00201000 goes out as 00,
    // 10, 20, 00.
    void setWord(uint8_t first, uint32_t value)
    {
        for (uint32_t i = 0; i < 4; ++i)
            set(first + i, uint8_t(value >> (8 * i)));
    }
    // The address registers count four-byte instructions, not bytes, hence the shifts by 2 and 10:
    // byte offset 0x400 is instruction 0x100, low 0 and high 1.
    void restartIdle()
    {
        set(RegSequencerAddressLow, uint8_t(mode0Entries.idle >> 2));
        set(RegSequencerAddressHigh, uint8_t(mode0Entries.idle >> 10));
    }

    // Takes the chip from reset to a running program. The sequencer is paused first, since the
    // program port accepts nothing while it runs, and the last write leaves out HostPause, which
    // sets it going once the queues are ready.
    void start()
    {
        set(RegHostControl, HostPause);
        std::vector<uint8_t> const program = placeholder();
        set(RegSequencerControl, SequencerLoad);
        set(RegSequencerAddressLow, 0);
        set(RegSequencerAddressHigh, 0);
        machine.portWriteString(uint16_t(chip.barBase[0] + RegSequencerProgram), 1, program.data(),
                                uint32_t(program.size()));
        set(RegSequencerControl, SequencerLoadReset);
        set(RegSequencerControl, SequencerLoad);
        set(RegSequencerAddressLow, 0);
        set(RegSequencerAddressHigh, 0);
        // The load moved the program address forward, so the memory was closed, reopened and set
        // back to address 0 for this read.
        std::vector<uint8_t> back(program.size());
        machine.portReadString(uint16_t(chip.barBase[0] + RegSequencerProgram), 1, back.data(), uint32_t(back.size()));
        // A mismatch is recorded but does not leave start(); the test checks for failures right
        // after the call.
        EXPECT_EQ(back, program);
        setWord(mode0Registers.queueInAddress, queueIn);
        setWord(mode0Registers.queueOutAddress, queueOut);
        set(mode0Registers.slotCount, entries);
        set(mode0Registers.queueIn, 0);
        set(mode0Registers.queueInFetch, 0);
        set(mode0Registers.queueOut[1], listEndByte);
        set(mode0Registers.postFirst, listEndByte);
        set(mode0Registers.postFirst + 1, listEndByte);
        // Leaves a generation byte of 0xFF in each entry, which completed() takes as not yet
        // written. It has to happen before the sequencer runs.
        std::memset(ram(queueOut), 0xFF, entries * queueEntryBytes);
        set(RegSequencerControl, SequencerRun);
        // The read-back left the address registers advanced, so they must point at the idle entry
        // before the pause is lifted.
        restartIdle();
        set(RegAttentionControl, attentionStart);
        set(RegHostControl, HostInterruptEnable);
    }

    // A block with the CDB, for the target, with data elements (none: no data
    // phase); elements beyond the first go into the slot's scatter list.
    std::vector<uint8_t> block(uint8_t target, std::vector<uint8_t> const& cdb,
                               std::vector<std::pair<uint32_t, uint32_t>> const& elements, uint8_t slot)
    {
        std::vector<uint8_t> bytes(blockBytes);
        // A CDB too long for the inline field is put in RAM and its address takes the field's
        // place. There is one cdbCopy area, so two such blocks must not be outstanding together.
        if (cdb.size() <= cdbInlineBytes) {
            std::memcpy(&bytes[Cb0Cdb], cdb.data(), cdb.size());
        } else {
            std::memcpy(ram(cdbCopy), cdb.data(), cdb.size());
            put32(&bytes[Cb0Cdb], cdbCopy);
        }
        bytes[Cb0Target] = target;
        // The CDB length shares this byte with the flags, which is why they are ORed in below.
        bytes[Cb0Length] = uint8_t(cdb.size());
        if (elements.empty()) {
            bytes[Cb0Length] |= LengthNoData;
            return bytes;
        }
        put32(&bytes[Cb0FirstAddress], elements[0].first);
        put32(&bytes[Cb0FirstLength], elements[0].second);
        if (elements.size() == 1) {
            bytes[Cb0Length] |= LengthLastElement;
            return bytes;
        }
        // Each slot gets 0x100 bytes, room for 32 elements of 8 bytes; slot 3 has its list at
        // 0x206300.
        uint32_t const list = lists + slot * 0x100;
        bytes[Cb0Control] = ControlMore;
        put32(&bytes[Cb0ScatterList], list);
        // The list repeats the first element, which the block also carries, and the pointer names
        // the list's start. The top bit of a length marks the last element: lengths 100, 700 and
        // 224 are stored as 0x64, 0x2BC and 0x800000E0.
        for (uint32_t i = 0; i < elements.size(); ++i) {
            put32(ram(list + 8 * i), elements[i].first);
            put32(ram(list + 8 * i + 4), elements[i].second | (i + 1 == elements.size() ? 0x80000000u : 0));
        }
        return bytes;
    }

    // The block and its FIFO entry must be in RAM before the queue-in register changes, because
    // that write is what shows the sequencer new work. The slot also picks the block's place, so a
    // slot must have ended before it is posted again.
    void post(uint8_t slot, std::vector<uint8_t> const& bytes)
    {
        uint32_t const at = blocks + slot * blockBytes;
        std::memcpy(ram(at), bytes.data(), blockBytes);
        uint8_t* entry = ram(queueIn + hostPosition * queueEntryBytes);
        put32(entry, at);
        entry[queueInSlotOffset] = slot;
        hostPosition = uint8_t((hostPosition + 1) % entries);
        set(mode0Registers.queueIn, hostPosition);
    }

    // The interrupt status once any of the bits shows (bounded).
    uint8_t wait(uint8_t bits)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            uint8_t const status = reg(RegInterruptStatus);
            if (status & bits)
                return status;
            // The interrupt line merely paces the loop; the status register decides. After the
            // deadline the caller gets the status as it is, possibly with none of its bits set.
            machine.waitInterrupt(chip.interruptLine, 10);
        }
        return reg(RegInterruptStatus);
    }

    // The next queue-out slot, 0xFF when none.
    uint8_t completed()
    {
        uint8_t const* entry = ram(queueOut + readPosition * queueEntryBytes);
        // A generation byte of 0 belongs to the first lap through the FIFO, which is as far as
        // this test goes.
        if (entry[queueOutGenerationOffset] != 0 || entry[0] == listEndByte)
            return noSlotByte;
        uint8_t const slot = entry[0];
        readPosition = uint8_t((readPosition + 1) % entries);
        return slot;
    }

    // Waits for the slot's good end.
    bool finished(uint8_t slot)
    {
        // Waiting for causes too lets a command that stops the sequencer fail here at once instead
        // of using up the whole bound.
        if (!(wait(InterruptCompletions | InterruptCauses) & InterruptCompletions))
            return false;
        set(RegInterruptAck, InterruptCompletions);
        return completed() == slot;
    }

    // Resumes a stopped sequencer: the cause is acknowledged first, then host control is written
    // without HostPause.
    void goOn(uint8_t acknowledge)
    {
        set(RegInterruptAck, acknowledge);
        set(RegHostControl, HostInterruptEnable);
    }
};

// SCSI puts the high byte first: block 10, count 2 gives 00 00 00 0A and 00 02.
std::vector<uint8_t> rw10(uint8_t opcode, uint32_t block, uint16_t count)
{
    return { opcode,         0, uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8),
             uint8_t(block), 0, uint8_t(count >> 8),  uint8_t(count),       0 };
}

}

TEST(Chip78xxMachine, TheSectionPlacesTheChipAndItsCommandsRunOnQemusDisks)
{
    std::string const qemu = QemuProcess::find();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    MachineTest::MachineDirectory directory;
    std::string const image = directory.image("t0.img", 3);
    std::string const text = "machine = pc\nmemory = 32M\n[scsi-78xx 6]\ntarget0 = " + image + "\n";
    MachineDescription description;
    std::string error;
    ASSERT_TRUE(parseMachineText(text.data(), text.size(), description, error)) << error;
    std::unique_ptr<SimulatedMachine> machine = SimulatedMachine::create(description, qemu, MachineTest::collect,
                                                                         error);
    ASSERT_TRUE(machine) << error << MachineTest::logText();
    Adapter adapter { *machine, {} };
    bool found = false;
    // functionEntry overwrites adapter.chip on each pass, so the loop must stop at the match to
    // keep it.
    for (uint32_t i = 0; i < machine->functionCount() && !found; ++i)
        found = machine->functionEntry(i, adapter.chip) && adapter.chip.device == 6;
    ASSERT_TRUE(found);
    EXPECT_EQ(adapter.chip.vendorId, pciVendorId);
    EXPECT_EQ(adapter.chip.deviceId, Chip78xxModel::mode0Board().device);
    EXPECT_EQ(adapter.chip.barKind[0], BarKind::io);
    EXPECT_EQ(adapter.chip.barKind[1], BarKind::memory);
    ASSERT_GE(adapter.chip.interruptLine, 1u);
    EXPECT_EQ(adapter.reg(RegHostControl), HostChipReset | HostPause); // found reset
    // The same register read through the memory BAR: both windows must show one state.
    EXPECT_EQ(machine->registerRead(adapter.chip.barBase[1] + RegHostControl, 1), uint32_t(HostChipReset | HostPause));
    adapter.start();
    ASSERT_FALSE(::testing::Test::HasFailure());

    // The first command meets the power-on unit attention: status phase with
    // CHECK CONDITION, then the sense fetch the host puts first.
    adapter.post(1, adapter.block(0, { 0, 0, 0, 0, 0, 0 }, {}, 1));
    uint8_t status = adapter.wait(InterruptCauses);
    ASSERT_EQ(status & (InterruptCodeMask | InterruptLow), CodeStatusDone | InterruptSequencer) << int(status);
    EXPECT_EQ(adapter.reg(mode0Registers.status), 0x02);
    EXPECT_EQ(adapter.reg(mode0Registers.currentSlot), 1);
    EXPECT_EQ(adapter.reg(RegBusSignals) & PhaseMask, PhaseStatus);
    std::vector<uint8_t> fetch = adapter.block(0, { 0x03, 0, 0, 0, 32, 0 }, { { sense, 32 } }, 1);
    fetch[Cb0Link] = listEndByte;
    // The sense fetch bypasses the queue-in FIFO: the host writes the block straight into slot 1's
    // memory, reusing the slot of the failed command.
    adapter.set(RegSlotSelect, 1);
    for (uint32_t i = 0; i < blockBytes; ++i)
        adapter.set(RegSlotWindow + i, fetch[i]);
    // Last and first of the post-first list both name slot 1, as it is the lone entry; its link
    // byte ends the list.
    adapter.set(mode0Registers.postFirst + 1, 1);
    adapter.set(mode0Registers.postFirst, 1);
    // Sends the sequencer back to idle, where it picks up the list, instead of continuing the
    // command that stopped in status phase.
    adapter.restartIdle();
    adapter.goOn(InterruptSequencer);
    status = adapter.wait(InterruptCauses);
    ASSERT_EQ(status & (InterruptCodeMask | InterruptLow), CodeResidual | InterruptSequencer) << int(status);
    // Fixed-format sense of 18 bytes: 14 of 32 left in the one element.
    EXPECT_EQ(adapter.reg(RegSlotSelect), 1);
    EXPECT_EQ(adapter.reg(RegSlotWindow + Cb0FirstLength), 14);
    EXPECT_EQ(adapter.reg(RegSlotWindow + Cb0Length) & LengthLastElement, LengthLastElement);
    // The mask drops the valid bit, leaving response code 0x70, current errors in fixed format.
    EXPECT_EQ(adapter.ram(sense)[0] & 0x7F, 0x70);
    EXPECT_EQ(adapter.ram(sense)[2] & 0x0F, 0x06); // UNIT ATTENTION
    // No restartIdle here: the stopped command continues from the residual report to its good end.
    adapter.goOn(InterruptSequencer);
    EXPECT_TRUE(adapter.finished(1));

    // WRITE(10) of two blocks from two elements, READ(10) into three pieces.
    for (uint32_t i = 0; i < 2 * sectorBytes; ++i)
        adapter.ram(data)[i < sectorBytes ? i : 0x1000 + i - sectorBytes] = uint8_t(i * 13 + 1);
    adapter.post(2, adapter.block(0, rw10(0x2A, 10, 2), { { data, sectorBytes }, { data + 0x1000, sectorBytes } }, 2));
    EXPECT_TRUE(adapter.finished(2));
    // Clears all three read buffers, so matching bytes can only come from the READ.
    std::memset(adapter.ram(data + 0x4000), 0, 0x3000);
    // The pieces add up to 1024 bytes, two blocks, and the 700-byte one crosses the block boundary
    // after its first 412 bytes.
    adapter.post(3,
                 adapter.block(0, rw10(0x28, 10, 2),
                               { { data + 0x4000, 100 }, { data + 0x5000, 700 }, { data + 0x6000, 224 } }, 3));
    EXPECT_TRUE(adapter.finished(3));
    std::vector<uint8_t> written(adapter.ram(data), adapter.ram(data) + sectorBytes);
    written.insert(written.end(), adapter.ram(data + 0x1000), adapter.ram(data + 0x1000) + sectorBytes);
    std::vector<uint8_t> read(adapter.ram(data + 0x4000), adapter.ram(data + 0x4000) + 100);
    read.insert(read.end(), adapter.ram(data + 0x5000), adapter.ram(data + 0x5000) + 700);
    read.insert(read.end(), adapter.ram(data + 0x6000), adapter.ram(data + 0x6000) + 224);
    EXPECT_EQ(read, written);
    std::ifstream file(image, std::ios::binary);
    std::vector<uint8_t> const bytes((std::istreambuf_iterator<char>(file)), {});
    ASSERT_GE(bytes.size(), 12 * sectorBytes);
    // Block 10 starts at byte 5120 of the image.
    EXPECT_TRUE(std::equal(written.begin(), written.end(), bytes.begin() + 10 * sectorBytes));

    // READ(16) by the CDB's address.
    std::vector<uint8_t> read16(16);
    read16[0] = 0x88;
    // Bytes 2 to 9 hold the block number and 10 to 13 the count, high byte first, so this reads
    // one block at block 3, which the WRITE left alone.
    read16[9] = 3;
    read16[13] = 1;
    adapter.post(4, adapter.block(0, read16, { { data + 0x8000, sectorBytes } }, 4));
    EXPECT_TRUE(adapter.finished(4));
    EXPECT_TRUE(
        std::equal(bytes.begin() + 3 * sectorBytes, bytes.begin() + 4 * sectorBytes, adapter.ram(data + 0x8000)));

    // INQUIRY's 36 bytes into two elements of 32: it stops 28 bytes short in the second.
    adapter.post(6, adapter.block(0, { 0x12, 0, 0, 0, 36, 0 }, { { data + 0xA000, 32 }, { data + 0xB000, 32 } }, 6));
    status = adapter.wait(InterruptCauses);
    ASSERT_EQ(status & (InterruptCodeMask | InterruptLow), CodeResidual | InterruptSequencer) << int(status);
    EXPECT_EQ(adapter.reg(RegSlotSelect), 6);
    // The first element takes 32 of the 36 bytes and the second 4, leaving 28.
    EXPECT_EQ(adapter.reg(RegSlotWindow + Cb0FirstLength), 28);
    // The field was posted with the list's address; at the stop it holds the data address of the
    // element reached.
    EXPECT_EQ(machine->portRead(uint16_t(adapter.chip.barBase[0] + RegSlotWindow + Cb0ScatterList), 4), data + 0xB000);
    // block() sets no such flag for two elements, so here it comes from the chip having reached
    // the list's last one.
    EXPECT_EQ(adapter.reg(RegSlotWindow + Cb0Length) & LengthLastElement, LengthLastElement);
    EXPECT_EQ(adapter.ram(data + 0xA000)[0], 0x00); // a disk
    adapter.goOn(InterruptSequencer);
    EXPECT_TRUE(adapter.finished(6));

    // No target at id 5.
    adapter.post(5, adapter.block(5, { 0, 0, 0, 0, 0, 0 }, {}, 5));
    status = adapter.wait(InterruptCauses);
    // A selection time-out is reported as a SCSI interrupt, not a sequencer code, and the slot
    // shows in the selecting register because no target ever answered. Nothing resumes the chip
    // afterwards, so this case comes last.
    EXPECT_EQ(status & InterruptLow, InterruptScsi);
    EXPECT_EQ(adapter.reg(RegScsiInterrupt) & ScsiSelectionTimeout, ScsiSelectionTimeout);
    EXPECT_EQ(adapter.reg(mode0Registers.selectingSlot), 5);
}
