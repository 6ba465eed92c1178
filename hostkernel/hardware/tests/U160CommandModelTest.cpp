// The U160 model's command cycle with QEMU's scsi-hd on its bus, in each
// sequencer mode: the test plays the layer, building blocks by the mode's
// layout, posting them through the queue-in count and reading the completion
// ring, the stops and the data as the layer does.
#include "hostkernel/hardware/MachineFile.h"
#include "hostkernel/hardware/QemuProcess.h"
#include "hostkernel/hardware/SimulatedMachine.h"
#include "hostkernel/hardware/U160Model.h"
#include "hostkernel/hardware/tests/MachineTestSupport.h"
#include "hostkernel/hardware/tests/U160TestBlocks.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace U160;
using namespace HostKernel;

namespace {

// Runs SCSI commands through the U160 model in each mode and checks both ways they can end: an
// entry in the completion ring or a stop that the host has to resolve. OnBus builds the machine
// with a disk on the model's bus and keeps the host's side of the queues. Its start loads the
// program and sets up queues and ring, post hands over a block, and nextCompletion takes ring
// entries in order. After a stop the test acknowledges the interrupt and calls run to go on.
// Commands are posted one at a time.
constexpr uint32_t sectorBytes = 512;
constexpr uint32_t ringAt = 0x200000;
// Fewer entries than the test has completions, so the last one comes round to entry 0 again and
// exercises the change of phase.
constexpr uint32_t ringEntries = 4;
constexpr uint32_t blocksAt = 0x201000;
constexpr uint32_t listAt = 0x208000;
constexpr uint32_t senseAt = 0x209000;
constexpr uint32_t dataAt = 0x300000;
constexpr uint8_t target = 2;
constexpr uint8_t senseLength = 18;
constexpr uint8_t unitAttention = 0x06;

std::vector<uint8_t> rw10(uint8_t opcode, uint32_t first, uint16_t count)
{
    // Address and count go high byte first, into bytes 2 to 5 and 7 to 8. rw10(0x28, 4, 4) gives
    // 28 00 00 00 00 04 00 00 04 00.
    return { opcode,         0, uint8_t(first >> 24), uint8_t(first >> 16), uint8_t(first >> 8),
             uint8_t(first), 0, uint8_t(count >> 8),  uint8_t(count),       0 };
}

std::vector<uint8_t> fileBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// One mode's board on a machine with the disk at the target.
struct OnBus {
    OnBus(uint8_t mode, std::string const& qemu, std::string const& image)
        : blocks { mode, blocksAt, listAt }
    {
        MachineDescription description;
        std::string error;
        std::string const text = "machine = pc\nmemory = 32M\n";
        EXPECT_TRUE(parseMachineText(text.data(), text.size(), description, error)) << error;
        ModelPlacement placement;
        auto owned = std::make_unique<U160Model>(U160Model::board(mode));
        // The raw pointer is taken before ownership moves on into the placement and the machine.
        // It may be used only as long as the machine exists.
        model = owned.get();
        placement.model = std::move(owned);
        placement.slot = 6;
        MachineDisk disk;
        disk.key = "target2";
        disk.unit = target;
        disk.path = image;
        placement.targets.push_back(disk);
        std::vector<ModelPlacement> models;
        models.push_back(std::move(placement));
        machine = SimulatedMachine::create(description, qemu, MachineTest::collect, error, std::move(models));
        EXPECT_TRUE(machine) << error << MachineTest::logText();
    }

    // Registers are reached by calling the model directly, with the index inside its port range,
    // so the base assigned to that range does not matter here.
    uint8_t reg(uint32_t index) { return uint8_t(model->ioRead(U160Model::barPorts, index, 1)); }
    void set(uint32_t index, uint8_t value) { model->ioWrite(U160Model::barPorts, index, 1, value); }
    // Writes the low byte to the first register: 0x00201000 goes out as 00 10 20 00. slotWord puts
    // bytes together in the same order.
    void setWord(uint8_t first, uint32_t value)
    {
        for (uint32_t i = 0; i < 4; ++i)
            set(first + i, uint8_t(value >> (8 * i)));
    }
    uint32_t slotWord(uint8_t slot, uint8_t offset)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < 4; ++i)
            value |= uint32_t(model->slotByte(slot, offset + i)) << (8 * i);
        return value;
    }
    uint8_t* ram(uint32_t physical) { return machine->ram() + physical; }
    ModeRegisters const& variables() { return ModeRegisterTable[blocks.mode]; }
    void programAt(uint32_t entry)
    {
        set(RegSequencerAddressLow, instructionLow(entry));
        set(RegSequencerAddressHigh, instructionHigh(entry));
    }
    // Sets the address to the idle entry before host control is written without HostPause. Used
    // for the first start and again after each stop.
    void run()
    {
        programAt(EntryIdle);
        set(RegHostControl, HostInterruptEnable);
    }

    // The placeholder program and the queues as the layer sets them up.
    void start()
    {
        uint8_t const mode = blocks.mode;
        ModeRegisters const& r = variables();
        set(RegHostControl, HostChipReset);
        set(RegHostControl, HostPause);
        // The mode's digit is set into the header, and zeros fill it up to the program length of
        // that mode.
        std::string header = std::string(PlaceholderHeaderStart) + char('0' + mode) + PlaceholderHeaderEnd;
        header.resize(ProgramBytes[mode], '\0');
        set(RegSequencerControl, SequencerLoad);
        // Loading begins at address 0. The bytes that follow all go to the same register, so the
        // model has to advance the address by itself.
        programAt(0);
        for (char c : header)
            set(RegSequencerProgram, uint8_t(c));
        set(RegSequencerControl, SequencerRun);
        // Modes with slots get the address of block 0 and a selection list that is empty, both
        // head bytes being SlotLast. The others get the start of the block area instead.
        if (modeHasSlots(mode)) {
            setWord(r.nextFreeAddress, blocks.blockAddress(0));
            set(r.selectionHead, SlotLast);
            set(r.selectionHead + 1, SlotLast);
        } else {
            setWord(BlockAreaRegister[mode], blocksAt);
        }
        set(r.nextSlot, 0);
        set(r.queueIn, 0);
        set(r.queueOut, 0);
        setWord(r.ringAddress, ringAt);
        // The first lap is marked with phase 0, so memory left at zero would look like finished
        // entries. RingEmpty keeps an unwritten entry from matching.
        std::memset(ram(ringAt), RingEmpty, ringEntries * RingEntryBytes);
        set(r.slotCount, mode == Mode0 || mode == Mode3 ? uint8_t(ringEntries) : 0);
        set(RegScsiInterruptEnable, ScsiInterruptsEnabled);
        // Comes last, so that the queues and the ring are in place before the sequencer runs.
        run();
    }

    void put(uint8_t slot, std::vector<uint8_t> const& bytes)
    {
        std::memcpy(ram(blocks.blockAddress(slot)), bytes.data(), bytes.size());
    }
    // The block and its list have to be in RAM before queueIn is raised, since that count is what
    // announces them. Lists share the one place at listAt, so a command must be finished before
    // the next one with a list is posted.
    void post(uint8_t slot, std::vector<uint8_t> const& cdb, std::vector<U160TestBlocks::Element> const& list)
    {
        std::vector<uint8_t> listBytes;
        put(slot, blocks.commandBlock(target, cdb, uint8_t(slot + 1), list, listBytes));
        if (!listBytes.empty())
            std::memcpy(ram(listAt), listBytes.data(), listBytes.size());
        set(variables().queueIn, ++posted);
    }

    // Bounded wait for any of the interrupt status bits.
    uint8_t waitFor(uint8_t bits)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        uint8_t status = reg(RegInterruptStatus);
        while (!(status & bits) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            status = reg(RegInterruptStatus);
        }
        return status;
    }
    // The next ring entry's slot, once it is there (RingEmpty when it never comes).
    uint8_t nextCompletion()
    {
        uint8_t const* entry = ram(ringAt + ringRead * RingEntryBytes);
        // The interrupt alone is not enough: the entry must also carry the phase of the current
        // lap. After the wrap, entry 0 still holds phase 0 from the first lap and is not taken for
        // new while phase 1 is expected.
        if (!(waitFor(InterruptCompletions) & InterruptCompletions) || entry[RingPhaseOffset] != ringPhase)
            return RingEmpty;
        set(RegInterruptAck, InterruptCompletions);
        if (++ringRead == ringEntries) {
            ringRead = 0;
            ++ringPhase;
        }
        return entry[RingSlotOffset];
    }

    U160TestBlocks blocks;
    U160Model* model = nullptr;
    std::unique_ptr<SimulatedMachine> machine;
    // A running count of posted blocks, not a slot number; it is written to queueIn as it is.
    uint8_t posted = 0;
    uint32_t ringRead = 0;
    uint8_t ringPhase = 0;
};

}

TEST(U160CommandModel, CommandsRunOnTheDiskAndStopAsTheLayerExpectsInEveryMode)
{
    std::string const qemu = QemuProcess::find();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (package qemu-system-x86)";
    for (uint8_t mode : Modes) {
        SCOPED_TRACE(int(mode));
        MachineTest::MachineDirectory directory;
        std::string const image = directory.image("t2.img", uint8_t(9 + mode));
        // A copy from before any command, so the reads can be compared with it byte for byte.
        std::vector<uint8_t> const disk = fileBytes(image);
        OnBus bus(mode, qemu, image);
        ASSERT_TRUE(bus.machine);
        bus.start();
        ModeRegisters const& r = bus.variables();
        CommandBlockLayout const& l = bus.blocks.layout();

        // The power-on unit attention: a status stop with CHECK CONDITION handed over.
        bus.post(0, rw10(0x28, 0, 1), { { dataAt, sectorBytes } });
        // Compares the whole status, so a completion reported at the same time would fail here
        // too. The ring check below confirms that a command with a bad status leaves no entry.
        ASSERT_EQ(bus.waitFor(InterruptSequencer), InterruptSequencer | CodeStatus) << MachineTest::logText();
        EXPECT_EQ(bus.reg(r.handOver), 0x02);
        EXPECT_EQ(bus.reg(r.activeSlot), 0);
        EXPECT_EQ(bus.reg(RegSlotSelect), 0);
        EXPECT_EQ(bus.reg(RegBusSignals) & PhaseMask, PhaseStatus);
        EXPECT_EQ(bus.ram(ringAt)[RingPhaseOffset], RingEmpty);
        // Read for its effect and not for its value: it takes the status byte, after which the bus
        // signals are expected to be clear.
        bus.reg(RegScsiData); // the status byte taken: the target leaves the bus
        EXPECT_EQ(bus.reg(RegBusSignals), 0);
        EXPECT_TRUE(bus.reg(RegScsiEvent) & ScsiBusFree);
        bus.set(RegInterruptAck, InterruptSequencer);

        // REQUEST SENSE in the request's own block, put first as the layer does it.
        std::vector<uint8_t> listBytes;
        std::vector<uint8_t> const sense = bus.blocks.commandBlock(target, { 0x03, 0, 0, 0, senseLength, 0 }, 1,
                                                                   { { senseAt, senseLength } }, listBytes);
        // With slots, the block is written straight into slot 0 through the window and made the
        // only member of the selection list. Its link byte is left out of the copy and set to
        // SlotLast, and both head bytes then name slot 0.
        if (modeHasSlots(mode)) {
            bus.set(RegSlotSelect, 0);
            for (uint32_t i = 0; i < sense.size(); ++i)
                if (i != l.nextSlot)
                    bus.set(RegSlotWindow + i, sense[i]);
            bus.set(RegSlotWindow + l.nextSlot, SlotLast);
            bus.set(r.selectionHead, 0);
            bus.set(r.selectionHead + 1, 0);
        } else {
            bus.put(0, sense);
            bus.set(r.nextSlot, 0);
            // The block in RAM has been replaced, so stepping queueOut back by one lets the same
            // slot be fetched again without raising queueIn. The cast keeps the count within its
            // byte, so 0 would become 255.
            bus.set(r.queueOut, uint8_t(bus.reg(r.queueOut) - 1));
        }
        bus.run();
        EXPECT_EQ(bus.nextCompletion(), 0);
        // The low four bits of byte 2 of the sense data hold the sense key.
        EXPECT_EQ(bus.ram(senseAt)[2] & 0x0F, unitAttention);
        EXPECT_EQ(bus.reg(r.nextSlot), 1);

        // Reads through a list of two elements, byte for byte.
        bus.post(1, rw10(0x28, 4, 4), { { dataAt, 2 * sectorBytes }, { dataAt + 0x10000, 2 * sectorBytes } });
        EXPECT_EQ(bus.nextCompletion(), 1);
        EXPECT_TRUE(std::equal(bus.ram(dataAt), bus.ram(dataAt) + 2 * sectorBytes, disk.begin() + 4 * sectorBytes));
        EXPECT_TRUE(std::equal(bus.ram(dataAt + 0x10000), bus.ram(dataAt + 0x10000) + 2 * sectorBytes,
                               disk.begin() + 6 * sectorBytes));

        // A write lands in the image and reads back.
        for (uint32_t i = 0; i < 2 * sectorBytes; ++i)
            bus.ram(dataAt)[i] = uint8_t(i * 5 + mode);
        std::vector<uint8_t> const written(bus.ram(dataAt), bus.ram(dataAt) + 2 * sectorBytes);
        bus.post(2, rw10(0x2A, 1, 2), { { dataAt, 2 * sectorBytes } });
        EXPECT_EQ(bus.nextCompletion(), 2);
        // Cleared so that the comparison can succeed only if the read really brings the data back.
        std::memset(bus.ram(dataAt), 0, 2 * sectorBytes);
        bus.post(3, rw10(0x28, 1, 2), { { dataAt, 2 * sectorBytes } });
        EXPECT_EQ(bus.nextCompletion(), 3);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), bus.ram(dataAt)));
        // The file is read again while the machine still runs, so the write must already have
        // reached it, at sector 1, which is byte 512.
        std::vector<uint8_t> const after = fileBytes(image);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), after.begin() + sectorBytes));

        // A list longer than the command moves (READ CAPACITY's 8 bytes into
        // room for 4 + 6 + 90): the stop in status phase names the element
        // where the data ended (the second, 2 of its bytes left), then the
        // status phase ends good into the ring.
        bus.post(4, { 0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
                 { { dataAt, 4 }, { dataAt + 0x100, 6 }, { dataAt + 0x200, 90 } });
        ASSERT_EQ(bus.waitFor(InterruptSequencer), InterruptSequencer | CodeResidual);
        EXPECT_EQ(bus.reg(r.activeSlot), 4);
        EXPECT_EQ(bus.reg(RegSlotSelect), 4);
        EXPECT_EQ(bus.reg(RegBusSignals) & PhaseMask, PhaseStatus);
        EXPECT_TRUE(bus.reg(RegTransferEnd) & TransferEndedInStatus);
        // Of the 8 bytes, 4 fill the first element and 4 go into the second, which has room for 6;
        // 6 - 4 = 2 remain.
        EXPECT_EQ(bus.slotWord(4, l.firstLength) & ScatterLengthMask, 2u);
        // The list pointer is expected one element past listStart. That is listAt plus one element
        // where the layout has a secondElement field, and listAt plus two where it has none.
        uint32_t const listStart = listAt + (l.secondElement ? 0 : ScatterElementBytes);
        EXPECT_EQ(bus.slotWord(4, l.scatterList), listStart + ScatterElementBytes);
        // Layouts differ in where the mark of the last element is kept: in a length byte if they
        // have one, otherwise in the data flags. The bit to test changes with the place.
        uint8_t const flags = bus.model->slotByte(4, l.lengthByte != NoField ? l.lengthByte : l.dataFlags);
        uint8_t const lastBit = l.lengthByte != NoField ? uint8_t(LengthLastElement) : uint8_t(DataLast);
        EXPECT_FALSE(flags & lastBit); // more elements follow
        // The capacity is reported as the number of the last block, high byte first: 16384 - 1 =
        // 16383 arrives as 00 00 3F FF, all of it in the first element.
        uint32_t const lastBlock = MachineTest::imageBytes / sectorBytes - 1;
        EXPECT_EQ(uint32_t(*bus.ram(dataAt)) << 24 | *bus.ram(dataAt + 1) << 16 | *bus.ram(dataAt + 2) << 8
                      | *bus.ram(dataAt + 3),
                  lastBlock);
        bus.set(RegInterruptAck, InterruptSequencer);
        bus.run();
        EXPECT_EQ(bus.nextCompletion(), 4); // the ring's second lap
        // Slots 0 to 3 used up the four entries, so the count moved on to 1 and slot 4 was found
        // in entry 0 with that phase.
        EXPECT_EQ(bus.ringPhase, 1);
        EXPECT_EQ(bus.reg(RegTransferEnd) & TransferEndedInStatus, 0);
    }
}
