// The host's 78xx chip model at register level, with command blocks and FIFOs
// built by hand in a memory the test owns: program load and read-back, the
// slot probe, the start, the fetch of posted blocks and what the sequencer
// reports for them, and blocks or FIFOs that point outside the memory.
#include "hardware/scsi/Chip78xxModel.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/tests/ByteRegisterKit.h"
#include "hardware/tests/TestRam.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Chip78xx;
using HostKernel::Chip78xxModel;

namespace {

constexpr uint32_t memoryBytes = 0x10000;
constexpr uint32_t queueInOffset = 0x0000;
constexpr uint32_t queueOutOffset = 0x1000;
constexpr uint32_t blocksOffset = 0x2000;
constexpr uint32_t listOffset = 0x8000;
constexpr uint32_t entries = 5; // N = 4
constexpr uint8_t testUnitReady[6] = {};
constexpr int waitSeconds = 30; // a bound for the sequencer thread, not a time the test measures

struct Line : HostKernel::InterruptOutput {
    void setLevel(bool) override {}
};

using MisreadingModel = HostKernel::MisreadingModel<Chip78xxModel>;
constexpr HostKernel::ProgramPorts programPorts = { RegSequencerControl,     RegSequencerAddressLow,
                                                    RegSequencerAddressHigh, RegSequencerProgram,
                                                    SequencerLoad,           SequencerRun,
                                                    SequencerLoadReset };

std::vector<uint8_t> placeholder(uint8_t mode)
{
    uint32_t const size = mode == Mode0 ? programBytesMode0 : programBytesMode3;
    return HostKernel::placeholderProgram(placeholderHeaderStart, placeholderHeaderEnd, mode, size);
}

struct Bench {
    explicit Bench(std::unique_ptr<Chip78xxModel> made)
        : model(std::move(made))
        , sequencer([this] { model->sequencerStep(); })
        , scratch(model->mode() == Mode0 ? mode0Registers : mode3Registers)
        , blockBytes(model->mode() == Mode0 ? commandBlockBytesMode0 : commandBlockBytesMode3)
    {
        model->attach(HostKernel::ModelServices { ram, line, sequencer, nullptr });
        sequencer.start();
    }
    ~Bench() { sequencer.stop(); }

    uint8_t reg(uint32_t index) { return uint8_t(model->ioRead(Chip78xxModel::barPorts, index, 1)); }
    void set(uint32_t index, uint8_t value) { model->ioWrite(Chip78xxModel::barPorts, index, 1, value); }
    void setWord(uint8_t first, uint32_t value)
    {
        for (uint32_t i = 0; i < 4; ++i)
            set(first + i, uint8_t(value >> (8 * i)));
    }
    void programAt(uint32_t entry)
    {
        set(RegSequencerAddressLow, uint8_t(entry >> 2));
        set(RegSequencerAddressHigh, uint8_t(entry >> 10));
    }

    // The load as the layer makes it; the read-back's first differing byte, or -1.
    int load(std::vector<uint8_t> const& program) { return HostKernel::loadAndReadBack(*model, programPorts, program); }

    // Out of reset, the program loaded, the FIFOs empty, running at the idle entry.
    void start()
    {
        set(RegHostControl, HostPause);
        ASSERT_EQ(load(placeholder(model->mode())), -1);
        setWord(scratch.queueInAddress, ram.base() + queueInOffset);
        setWord(scratch.queueOutAddress, ram.base() + queueOutOffset);
        if (scratch.commandBlockAddress != noRegister)
            setWord(scratch.commandBlockAddress, ram.base() + blocksOffset);
        set(scratch.slotCount, entries);
        set(scratch.queueIn, 0);
        set(scratch.queueInFetch, 0);
        set(scratch.queueOut[1], listEndByte);
        if (scratch.postFirst != noRegister) {
            set(scratch.postFirst, listEndByte);
            set(scratch.postFirst + 1, listEndByte);
        }
        std::vector<uint8_t> const empty(entries * queueEntryBytes, 0xFF);
        ram.put(queueOutOffset, empty.data(), uint32_t(empty.size()));
        set(RegSequencerControl, SequencerRun);
        programAt(0);
        set(RegAttentionControl, attentionStart);
        set(RegHostControl, HostInterruptEnable);
    }

    // A block for the slot in the command-block area: CDB, target, unit, no data.
    std::vector<uint8_t> block(uint8_t target, uint8_t unit, uint8_t const* cdb, uint32_t cdbLength)
    {
        std::vector<uint8_t> bytes(blockBytes);
        bool const zero = model->mode() == Mode0;
        std::memcpy(&bytes[zero ? uint8_t(Cb0Cdb) : uint8_t(Cb3Cdb)], cdb, cdbLength);
        bytes[zero ? uint8_t(Cb0Target) : uint8_t(Cb3Target)] = target;
        bytes[zero ? uint8_t(Cb0Unit) : uint8_t(Cb3Unit)] = unit;
        bytes[zero ? uint8_t(Cb0Length) : uint8_t(Cb3Length)] = uint8_t(cdbLength | LengthNoData);
        return bytes;
    }

    // Puts the block of the slot into the area and its entry into the queue-in FIFO.
    void post(uint8_t slot, std::vector<uint8_t> const& bytes)
    {
        uint32_t const at = blocksOffset + slot * blockBytes;
        ram.put(at, bytes.data(), blockBytes);
        uint8_t const position = hostPosition;
        if (model->mode() == Mode0) {
            uint8_t entry[queueEntryBytes] = {};
            uint32_t const address = ram.base() + at;
            std::memcpy(entry, &address, 4);
            entry[queueInSlotOffset] = slot;
            ram.put(queueInOffset + position * queueEntryBytes, entry, queueEntryBytes);
        } else {
            ram.put(queueInOffset + position, &slot, 1);
        }
        hostPosition = uint8_t((position + 1) % entries);
        set(scratch.queueIn, hostPosition);
    }

    // Waits (bounded) until the interrupt status shows any of the bits.
    uint8_t waitStatus(uint8_t bits)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            uint8_t const status = reg(RegInterruptStatus);
            if (status & bits)
                return status;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return reg(RegInterruptStatus);
    }

    uint8_t queueOut(uint32_t entry, uint32_t byte)
    {
        return ram.byte(queueOutOffset + entry * queueEntryBytes + byte);
    }

    TestRam ram { memoryBytes };
    Line line;
    std::unique_ptr<Chip78xxModel> model;
    HostKernel::SequencerThread sequencer;
    ModeRegisters const& scratch;
    uint32_t blockBytes;
    uint8_t hostPosition = 0;
};

// The probe of the mode-0 layer: the slot count it finds.
uint32_t probeSlots(Bench& bench)
{
    static constexpr uint8_t pattern[4] = { 0xDD, 0x66, 0xAA, 0x55 };
    uint8_t const selected = bench.reg(RegSlotSelect);
    bench.set(RegSlotSelect, 0xFF);
    uint8_t saved[4];
    for (uint32_t i = 0; i < 4; ++i) {
        saved[i] = bench.reg(RegSlotWindow + i);
        bench.set(RegSlotWindow + i, pattern[i]);
    }
    auto const holdsPattern = [&] {
        for (uint32_t i = 0; i < 4; ++i)
            if (bench.reg(RegSlotWindow + i) != pattern[i])
                return false;
        return true;
    };
    uint32_t d = 0xFF;
    bench.set(RegSlotSelect, 0x7F);
    while (holdsPattern() && d > 1) {
        d >>= 1;
        bench.set(RegSlotSelect, uint8_t(d >> 1));
    }
    bench.set(RegSlotSelect, uint8_t(d));
    for (uint32_t i = 0; i < 4; ++i)
        bench.set(RegSlotWindow + i, saved[i]);
    bench.set(RegSlotSelect, selected);
    return d == 0xFF ? 255 : d + 1;
}

}

TEST(Chip78xxModel, ProgramLoadsAndReadsBackAsHeldAndAMisreadByteShowsWhereItIs)
{
    for (uint8_t mode : { Mode0, Mode3 }) {
        Bench bench(
            std::make_unique<Chip78xxModel>(mode == Mode0 ? Chip78xxModel::mode0Board() : Chip78xxModel::mode3Board()));
        EXPECT_EQ(bench.model->mode(), mode);
        // Power on: in reset and paused.
        EXPECT_EQ(bench.reg(RegHostControl), HostChipReset | HostPause);
        bench.set(RegHostControl, HostPause);
        std::vector<uint8_t> const program = placeholder(mode);
        EXPECT_EQ(bench.load(program), -1) << int(mode);
        std::vector<uint8_t> const held = bench.model->programMemory();
        EXPECT_TRUE(std::equal(program.begin(), program.end(), held.begin()));
        // The address registers count instructions.
        bench.set(RegSequencerControl, SequencerLoad);
        bench.programAt(0);
        for (int i = 0; i < 8; ++i)
            bench.reg(RegSequencerProgram);
        EXPECT_EQ(bench.reg(RegSequencerAddressLow), 2);
    }
    Bench faulty(std::make_unique<MisreadingModel>(700));
    faulty.set(RegHostControl, HostPause);
    EXPECT_EQ(faulty.load(placeholder(Mode0)), 700);
    EXPECT_EQ(faulty.model->programMemory()[700], 0); // held right, read back wrong
}

TEST(Chip78xxModel, TheDataPortTakesNothingWhileTheSequencerRunsOrTheMemoryIsClosed)
{
    Bench bench(std::make_unique<Chip78xxModel>());
    bench.set(RegHostControl, HostPause);
    bench.programAt(0);
    bench.set(RegSequencerProgram, 0x11); // closed
    bench.set(RegSequencerControl, SequencerLoad);
    bench.set(RegHostControl, 0); // running (silent: no program)
    EXPECT_EQ(bench.reg(RegHostControl) & HostPause, 0);
    bench.set(RegSequencerProgram, 0x22);
    EXPECT_EQ(bench.reg(RegSequencerProgram), 0);
    EXPECT_EQ(bench.model->programMemory()[0], 0);
}

TEST(Chip78xxModel, SlotProbeFinds64Or255)
{
    for (uint32_t slots : { Chip78xxModel::slotsSmall, Chip78xxModel::slotsMax }) {
        Bench bench(std::make_unique<Chip78xxModel>(Chip78xxModel::mode0Board(slots)));
        bench.set(RegHostControl, HostPause);
        bench.set(RegSlotSelect, 3);
        for (uint32_t i = 0; i < 4; ++i)
            bench.model->ioWrite(Chip78xxModel::barPorts, RegSlotWindow + i, 1, 0x10 + i);
        bench.set(RegSlotSelect, 0xFF);
        bench.set(RegSlotWindow, 0x77);
        bench.set(RegSlotSelect, 3);
        EXPECT_EQ(probeSlots(bench), slots == Chip78xxModel::slotsSmall ? 64u : 255u);
        // The probed slot keeps its bytes, the selection is the one before.
        EXPECT_EQ(bench.reg(RegSlotSelect), 3);
        EXPECT_EQ(bench.model->slotByte(0xFF, 0), 0x77);
        EXPECT_EQ(bench.reg(RegSlotWindow + 1), 0x11);
    }
}

TEST(Chip78xxModel, OnlyTheModesPlaceholderAtTheIdleEntryRunsAndTheTimedWaitRunsOutAtOnce)
{
    Bench bench(std::make_unique<Chip78xxModel>());
    bench.set(RegHostControl, HostPause);
    std::vector<uint8_t> program = placeholder(Mode3); // the other mode's
    ASSERT_EQ(bench.load(program), -1);
    bench.set(RegHostControl, 0);
    EXPECT_FALSE(bench.model->programRunning());

    bench.set(RegHostControl, HostPause);
    ASSERT_EQ(bench.load(placeholder(Mode0)), -1);
    bench.programAt(mode0Entries.delay);
    bench.set(RegHostControl, 0);
    EXPECT_EQ(bench.reg(RegHostControl) & HostPause, HostPause);
    EXPECT_EQ(bench.reg(RegInterruptStatus) & InterruptSequencer, InterruptSequencer);
    bench.set(RegInterruptAck, AckRecovery);
    EXPECT_EQ(bench.reg(RegInterruptStatus), 0);

    // With nothing posted (the post-first list reads slot 0 until the host
    // empties it) the program keeps running after the sequencer's steps; the
    // test runs one itself so the thread's timing does not matter.
    bench.set(mode0Registers.postFirst, listEndByte);
    bench.set(mode0Registers.postFirst + 1, listEndByte);
    bench.programAt(mode0Entries.idle);
    bench.set(RegHostControl, HostInterruptEnable);
    bench.model->sequencerStep();
    EXPECT_TRUE(bench.model->programRunning());
    EXPECT_EQ(bench.reg(RegHostControl) & HostPause, 0);
    // A reset stops it; the program stays.
    bench.set(RegHostControl, HostChipReset);
    EXPECT_FALSE(bench.model->programRunning());
    EXPECT_EQ(bench.model->programMemory()[0], uint8_t(placeholderHeaderStart[0]));
}

// Without targets every selection times out: the block's slot in the selecting
// register, the sequencer paused, the line up while interrupts are enabled.
TEST(Chip78xxModel, APostedCommandWithNoTargetEndsInASelectionTimeout)
{
    for (bool zero : { true, false }) {
        Bench bench(std::make_unique<Chip78xxModel>(zero ? Chip78xxModel::mode0Board() : Chip78xxModel::mode3Board()));
        bench.start();
        bench.post(2, bench.block(4, 0, testUnitReady, sizeof testUnitReady));
        EXPECT_EQ(bench.waitStatus(InterruptScsi) & InterruptLow, InterruptScsi);
        EXPECT_EQ(bench.reg(RegScsiInterrupt) & ScsiSelectionTimeout, ScsiSelectionTimeout);
        EXPECT_EQ(bench.reg(bench.scratch.selectingSlot), 2);
        EXPECT_EQ(bench.reg(bench.scratch.currentSlot), noSlotByte);
        EXPECT_EQ(bench.reg(bench.scratch.queueInFetch), 1);
        EXPECT_EQ(bench.reg(RegHostControl) & HostPause, HostPause);
        EXPECT_TRUE(bench.model->interruptAsserted());
        EXPECT_EQ(bench.model->commandsRun(), 1u);
        bench.set(RegScsiInterrupt, ScsiSelectionTimeout | ScsiBusFree);
        bench.set(RegInterruptAck, InterruptScsi);
        EXPECT_FALSE(bench.model->interruptAsserted());
    }
}

// A block the host marked for abort before the sequencer fetched it ends in the
// queue-out FIFO without a command on the bus; the generation byte changes at
// the FIFO's wrap.
TEST(Chip78xxModel, AnAbortMarkedBlockEndsWithoutABusCommandInTheQueueOutFifo)
{
    for (bool zero : { true, false }) {
        Bench bench(std::make_unique<Chip78xxModel>(zero ? Chip78xxModel::mode0Board() : Chip78xxModel::mode3Board()));
        bench.start();
        for (uint32_t i = 0; i < entries + 1; ++i) {
            std::vector<uint8_t> block = bench.block(1, 0, testUnitReady, sizeof testUnitReady);
            if (zero)
                block[Cb0Abort] = abortMark;
            else
                block[Cb3Abort] = abortMark;
            bench.post(uint8_t(i % 4), block);
            ASSERT_EQ(bench.waitStatus(InterruptCompletions) & InterruptLow, InterruptCompletions);
            bench.set(RegInterruptAck, InterruptCompletions);
        }
        EXPECT_EQ(bench.model->commandsRun(), 0u);
        EXPECT_EQ(bench.queueOut(0, 0), 1); // the sixth, on the second lap
        EXPECT_EQ(bench.queueOut(0, queueOutGenerationOffset), 1);
        for (uint32_t i = 1; i < entries; ++i) {
            EXPECT_EQ(bench.queueOut(i, 0), i % 4);
            EXPECT_EQ(bench.queueOut(i, queueOutGenerationOffset), 0);
        }
        EXPECT_EQ(bench.reg(RegHostControl) & HostPause, 0); // completions do not stop it
    }
}

// Mode 0: blocks the host pushed onto the post-first list run before the FIFO's,
// head first, from the slot memory as the host wrote it.
TEST(Chip78xxModel, ThePostFirstListRunsHeadFirstFromTheSlotMemory)
{
    Bench bench(std::make_unique<Chip78xxModel>());
    bench.start();
    bench.set(RegHostControl, HostPause);
    bench.post(1, bench.block(1, 0, testUnitReady, sizeof testUnitReady)); // would time out
    for (uint8_t slot : { 3, 0 }) {
        bench.set(RegSlotSelect, slot);
        std::vector<uint8_t> block = bench.block(1, 0, testUnitReady, sizeof testUnitReady);
        block[Cb0Abort] = abortMark;
        block[Cb0Link] = bench.reg(mode0Registers.postFirst);
        for (uint32_t i = 0; i < block.size(); ++i)
            bench.set(RegSlotWindow + i, block[i]);
        if (block[Cb0Link] == listEndByte)
            bench.set(mode0Registers.postFirst + 1, slot);
        bench.set(mode0Registers.postFirst, slot);
    }
    bench.set(RegHostControl, HostInterruptEnable);
    EXPECT_EQ(bench.waitStatus(InterruptScsi) & InterruptScsi, InterruptScsi);
    EXPECT_EQ(bench.queueOut(0, 0), 0);
    EXPECT_EQ(bench.queueOut(1, 0), 3);
    EXPECT_EQ(bench.reg(mode0Registers.postFirst), listEndByte);
    EXPECT_EQ(bench.reg(bench.scratch.selectingSlot), 1);
}

// A message-only block stops in message-out with its slot current; let go on,
// a device reset ends in the queue-out FIFO.
TEST(Chip78xxModel, AMessageOnlyBlockStopsInMessageOutAndADeviceResetEndsAfterIt)
{
    Bench bench(std::make_unique<Chip78xxModel>());
    bench.start();
    std::vector<uint8_t> block(commandBlockBytesMode0);
    block[Cb0Control] = ControlMessageOnly;
    block[Cb0Target] = 2;
    block[Cb0Length] = LengthNoData;
    block[Cb0Message] = 0x0C; // BUS DEVICE RESET
    bench.post(3, block);
    uint8_t const status = bench.waitStatus(InterruptSequencer);
    EXPECT_EQ(status & (InterruptCodeMask | InterruptSequencer), CodeAbortPhase | InterruptSequencer);
    EXPECT_EQ(bench.reg(RegBusSignals) & PhaseMask, PhaseMessageOut);
    EXPECT_EQ(bench.reg(mode0Registers.currentSlot), 3);
    bench.set(RegInterruptAck, InterruptSequencer);
    bench.set(RegHostControl, HostInterruptEnable);
    EXPECT_EQ(bench.waitStatus(InterruptCompletions) & InterruptCompletions, InterruptCompletions);
    EXPECT_EQ(bench.queueOut(0, 0), 3);
    EXPECT_EQ(bench.model->commandsRun(), 0u);
}

// Blocks, FIFOs, CDB copies and scatter lists outside the memory, and a list
// that never ends, are not followed: the sequencer stops with its
// unrecoverable-state code and nothing reaches the bus.
TEST(Chip78xxModel, AddressesOutsideTheMemoryAndEndlessListsStopTheSequencer)
{
    uint8_t const read16[16] = { 0x88 };
    struct Case {
        char const* name;
        int fault;
    };
    for (Case const& c : { Case { "queue-in FIFO", 0 }, Case { "command block", 1 }, Case { "CDB copy", 2 },
                           Case { "scatter list", 3 }, Case { "endless list", 4 } }) {
        Bench bench(std::make_unique<Chip78xxModel>());
        bench.start();
        std::vector<uint8_t> block = bench.block(1, 0, read16, 12);
        if (c.fault == 2) {
            block[Cb0Length] = 16 | LengthNoData;
            uint32_t const outside = bench.ram.base() + memoryBytes;
            std::memcpy(&block[Cb0Cdb], &outside, 4);
        } else if (c.fault >= 3) {
            block[Cb0Length] = 10; // data, more than the first element
            uint32_t const first = bench.ram.base() + listOffset;
            uint32_t const length = 512;
            std::memcpy(&block[Cb0FirstAddress], &first, 4);
            std::memcpy(&block[Cb0FirstLength], &length, 4);
            uint32_t list = c.fault == 3 ? 0x10 : bench.ram.base() + listOffset;
            std::memcpy(&block[Cb0ScatterList], &list, 4);
            // Elements that are never the last.
            std::vector<uint32_t> elements;
            for (uint32_t i = 0; i < 2 * (Chip78xxModel::elementsMax + 2); ++i)
                elements.push_back(i % 2 ? 512 : bench.ram.base() + listOffset);
            bench.ram.put(listOffset, elements.data(), uint32_t(elements.size() * 4));
        }
        if (c.fault == 0) {
            bench.set(RegHostControl, HostPause);
            bench.setWord(mode0Registers.queueInAddress, 0xFFFFF000u);
            bench.set(RegHostControl, HostInterruptEnable);
            bench.post(1, block);
        } else if (c.fault == 1) {
            uint8_t const entry[queueEntryBytes] = { 0x00, 0xF0, 0xFF, 0xFF, 1 };
            bench.ram.put(queueInOffset, entry, queueEntryBytes);
            bench.set(mode0Registers.queueIn, 1);
        } else {
            bench.post(1, block);
        }
        uint8_t const stopped = bench.waitStatus(InterruptSequencer | InterruptScsi);
        EXPECT_EQ(stopped & (InterruptCodeMask | InterruptLow), CodeUnrecoverable | InterruptSequencer) << c.name;
        EXPECT_EQ(bench.reg(RegHostControl) & HostPause, HostPause) << c.name;
        EXPECT_EQ(bench.model->commandsRun(), 0u) << c.name;
    }
}
