// The host's U160 chip model at register level, one board per sequencer mode:
// its PCI identity and device configuration word, program load and read-back,
// the placeholder program's part at the delay and idle entries (and silence
// for any other program), pause and reset, the slot window and the SCSI events
// and sense registers the chip's start reads; and the command cycle without a
// target on the bus, with blocks, lists and the ring built by hand in a memory
// the test owns: the chain of posted blocks, the ring's laps, the host's first
// block, the selection time-out and blocks the program cannot run.
#include "hardware/scsi/U160Model.h"
#include "hardware/device/SequencerThread.h"
#include "hardware/tests/ByteRegisterKit.h"
#include "hardware/tests/TestRam.h"
#include "hardware/tests/U160TestBlocks.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace U160;
using HostKernel::U160Model;

namespace {

constexpr uint32_t ringOffset = 0x0000;
constexpr uint32_t ringEntries = 4; // N = 3
constexpr uint32_t blocksOffset = 0x1000;
constexpr uint32_t listOffset = 0x8000;
constexpr uint8_t testUnitReady[6] = {};

struct Line : HostKernel::InterruptOutput {
    bool level = false;
    void setLevel(bool asserted) override { level = asserted; }
};

using MisreadingModel = HostKernel::MisreadingModel<U160Model>;
constexpr HostKernel::ProgramPorts programPorts = { RegSequencerControl,     RegSequencerAddressLow,
                                                    RegSequencerAddressHigh, RegSequencerProgram,
                                                    SequencerLoad,           SequencerRun,
                                                    SequencerLoadRelease };

std::vector<uint8_t> placeholder(uint8_t mode)
{
    return HostKernel::placeholderProgram(placeholderHeaderStart, placeholderHeaderEnd, mode, programBytesByMode[mode]);
}

// The model with a sequencer thread that never starts: the test runs its steps
// itself, so what the program does after an unpause is seen step by step.
struct Bench {
    explicit Bench(U160Model::Setup const& setup)
        : Bench(std::make_unique<U160Model>(setup))
    {
    }
    explicit Bench(std::unique_ptr<U160Model> made)
        : model(std::move(made))
        , sequencer([] {})
    {
        model->attach(HostKernel::ModelServices { ram, line, sequencer, nullptr });
    }

    uint8_t reg(uint32_t index) { return uint8_t(model->ioRead(U160Model::barPorts, index, 1)); }
    void set(uint32_t index, uint8_t value) { model->ioWrite(U160Model::barPorts, index, 1, value); }
    void programAt(uint32_t entry)
    {
        set(RegSequencerAddressLow, instructionLow(entry));
        set(RegSequencerAddressHigh, instructionHigh(entry));
    }
    bool paused() { return reg(RegHostControl) & HostPause; }

    // The load as the layer makes it; the read-back's first differing byte, or -1.
    int load(std::vector<uint8_t> const& program)
    {
        uint8_t const saved = reg(RegSequencerControl);
        int const differs = HostKernel::loadAndReadBack(*model, programPorts, program);
        set(RegSequencerControl, saved);
        return differs;
    }

    // A pass of the sequencer-timed delay with this count in the mode's registers.
    void runDelay(uint16_t count)
    {
        uint8_t const enable = reg(RegHostControl) & HostInterruptEnable;
        set(RegHostControl, uint8_t(enable | HostPause));
        uint8_t const first = modeRegisterTable[model->mode()].delayCount;
        set(first, uint8_t(count));
        set(first + 1, uint8_t(count >> 8));
        programAt(entryDelay);
        set(RegHostControl, enable);
        model->sequencerStep();
    }

    void setWord(uint8_t first, uint32_t value)
    {
        for (uint32_t i = 0; i < 4; ++i)
            set(first + i, uint8_t(value >> (8 * i)));
    }
    uint32_t word(uint8_t first)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < 4; ++i)
            value |= uint32_t(reg(first + i)) << (8 * i);
        return value;
    }
    ModeRegisters const& variables() { return modeRegisterTable[model->mode()]; }
    uint32_t blockBytes() { return commandBlockBytesByMode[model->mode()]; }
    uint32_t blockAddress(uint8_t slot) { return blocks().blockAddress(slot); }

    // The program running at idle with its queues set up as the layer does it:
    // the next block is slot 0's, both counts 0, an empty ring of 4 entries.
    void startQueues()
    {
        uint8_t const mode = model->mode();
        ModeRegisters const& r = variables();
        set(RegHostControl, HostPause);
        ASSERT_EQ(load(placeholder(mode)), -1);
        if (modeHasSlots(mode)) {
            setWord(r.nextFreeAddress, blockAddress(0));
            set(r.selectionHead, slotLast);
            set(r.selectionHead + 1, slotLast);
        } else {
            setWord(blockAreaRegister[mode], ram.base() + blocksOffset);
        }
        set(r.nextSlot, 0);
        set(r.queueIn, 0);
        set(r.queueOut, 0);
        setWord(r.ringAddress, ram.base() + ringOffset);
        std::vector<uint8_t> const empty(ringEntries * ringEntryBytes, ringEmpty);
        ram.put(ringOffset, empty.data(), uint32_t(empty.size()));
        // N + 1 itself in modes 0 and 3; in modes 4-7 the code of 4 entries.
        set(r.slotCount, mode == Mode0 || mode == Mode3 ? uint8_t(ringEntries) : 0);
        set(r.activeSlot, slotLast);
        set(r.selectingSlot, slotLast);
        set(RegScsiInterruptEnable, scsiInterruptsEnabled);
        set(RegSequencerControl, SequencerRun);
        programAt(entryIdle);
        set(RegHostControl, HostInterruptEnable);
    }

    U160TestBlocks blocks() { return { model->mode(), ram.base() + blocksOffset, ram.base() + listOffset }; }
    std::vector<uint8_t> messageBlock(uint8_t target, uint8_t next) { return blocks().messageBlock(target, next); }
    std::vector<uint8_t> commandBlock(uint8_t target, std::vector<uint8_t> const& cdb, uint8_t next,
                                      std::vector<U160TestBlocks::Element> const& list = {}, uint32_t cdbAddress = 0)
    {
        std::vector<uint8_t> listBytes;
        std::vector<uint8_t> bytes = blocks().commandBlock(target, cdb, next, list, listBytes, cdbAddress);
        if (!listBytes.empty())
            ram.put(listOffset, listBytes.data(), uint32_t(listBytes.size()));
        return bytes;
    }
    // Puts the block into its slot's place and counts it in.
    void post(uint8_t slot, std::vector<uint8_t> const& bytes)
    {
        ram.put(blocksOffset + slot * blockBytes(), bytes.data(), blockBytes());
        set(variables().queueIn, ++posted);
    }
    uint8_t ringSlot(uint32_t entry) { return ram.byte(ringOffset + entry * ringEntryBytes + ringSlotOffset); }
    uint8_t ringPhase(uint32_t entry) { return ram.byte(ringOffset + entry * ringEntryBytes + ringPhaseOffset); }
    // The busy-target entry of a target's unit 0.
    uint8_t busy(uint8_t target)
    {
        return modeHasSlots(model->mode()) ? model->slotByte(target, slotBusyTargetOffset)
                                           : reg(variables().busyTarget + target);
    }

    TestRam ram;
    uint8_t posted = 0;
    Line line;
    std::unique_ptr<U160Model> model;
    HostKernel::SequencerThread sequencer;
};

TEST(U160Model, EachBoardHasItsVariantsIdsAndConfigurationWord)
{
    struct Case {
        uint8_t mode;
        uint16_t vendor;
        uint8_t variant;
    };
    Case const cases[] = { { Mode0, vendorOlder, Variant0 }, { Mode3, vendorOlder, Variant0 },
                           { Mode4, vendorNewer, Variant1 }, { Mode5, vendorNewer, Variant1 },
                           { Mode6, vendorNewer, Variant2 }, { Mode7, vendorNewer, Variant2 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(int(c.mode));
        U160Model::Setup const setup = U160Model::board(c.mode);
        Bench bench(setup);
        U160Model& model = *bench.model;
        EXPECT_EQ(model.mode(), c.mode);
        EXPECT_EQ(model.variant(), c.variant);
        EXPECT_EQ(model.vendorId(), c.vendor);
        EXPECT_EQ(variantOfMode(c.mode), c.variant);
        uint32_t const id = pciId(model.vendorId(), model.deviceId());
        uint32_t const classes[] = { idClass789x & idClassMask789x, idClassVariant1, idClassVariant2 };
        uint32_t const masks[] = { idClassMask789x, idClassMaskNewer, idClassMaskNewer };
        EXPECT_EQ(id & masks[c.variant], classes[c.variant]);
        EXPECT_EQ(model.classCode(), HostKernel::DeviceModel::scsiStorageClass);
        EXPECT_EQ(model.programMemory().size(), programMemoryBytes[c.variant]);
        // The bit that offers on-chip slots: PCI dword 0x40 on variant 0,
        // register 0x84 on the others (whose dword 0x40 is a plain one).
        uint32_t const word = c.variant == Variant0 ? model.configRead(PciDeviceConfig) : bench.reg(RegDeviceConfig);
        EXPECT_EQ(bool(word & configBits[c.variant].slots), modeHasSlots(c.mode));
        if (c.variant != Variant0) {
            EXPECT_EQ(model.configRead(PciDeviceConfig), 0u);
            model.configWrite(PciDeviceConfig, DeviceConfigBit6);
            EXPECT_EQ(model.configRead(PciDeviceConfig), DeviceConfigBit6);
        }
    }
    // A vendor-0x9004 chip outside the 0x789x family runs mode 3 whatever its word says.
    U160Model::Setup other = U160Model::board(Mode0);
    other.device = 0x7880;
    EXPECT_EQ(U160Model(other).mode(), Mode3);
}

TEST(U160Model, ItsPlaceholderAnswersAtTheDelayAndWaitsAtIdle)
{
    for (uint8_t mode : sequencerModes) {
        SCOPED_TRACE(int(mode));
        Bench bench(U160Model::board(mode));
        EXPECT_EQ(bench.reg(RegHostControl), HostChipReset | HostPause); // power-on
        bench.set(RegHostControl, HostPause);
        EXPECT_EQ(bench.load(placeholder(mode)), -1);
        std::vector<uint8_t> const held = bench.model->programMemory();
        EXPECT_TRUE(std::equal(held.begin(), held.begin() + programBytesByMode[mode], placeholder(mode).begin()));

        bench.set(RegHostControl, HostInterruptEnable | HostPause);
        bench.runDelay(delayUnits[variantOfMode(mode)]);
        EXPECT_TRUE(bench.paused());
        EXPECT_EQ(bench.reg(RegInterruptStatus), InterruptSequencer | U160Model::delayDoneCode);
        EXPECT_TRUE(bench.line.level);
        EXPECT_EQ(bench.model->delaysRun(), 1u);
        EXPECT_EQ(bench.model->lastDelayCount(), delayUnits[variantOfMode(mode)]);
        // A pending cause keeps it stopped until it is acknowledged.
        bench.programAt(entryIdle);
        bench.set(RegHostControl, HostInterruptEnable);
        EXPECT_TRUE(bench.paused());
        bench.set(RegInterruptAck, AckSequencerAndScsi);
        EXPECT_EQ(bench.reg(RegInterruptStatus), 0);
        EXPECT_FALSE(bench.line.level);

        bench.set(RegSequencerControl, SequencerRun);
        bench.set(RegHostControl, HostInterruptEnable);
        bench.model->sequencerStep();
        EXPECT_FALSE(bench.paused());
        EXPECT_TRUE(bench.model->programRunning());
        bench.set(RegHostControl, HostInterruptEnable | HostPause);
        EXPECT_TRUE(bench.paused());
        EXPECT_FALSE(bench.model->programRunning());
    }
}

TEST(U160Model, AnyOtherProgramKeepsTheSequencerSilent)
{
    struct Case {
        uint8_t mode;
        std::vector<uint8_t> program;
        uint8_t control; // register 0x60 when it is unpaused
    };
    std::vector<uint8_t> stray = placeholder(Mode5);
    stray.back() = 1;
    std::vector<uint8_t> const shorter(stray.begin(), stray.end() - 4);
    Case const cases[] = {
        { Mode0, placeholder(Mode3), 0 }, // the pair's other mode
        { Mode3, placeholder(Mode0), 0 },
        { Mode4, placeholder(Mode5), 0 },
        { Mode5, placeholder(Mode4), 0 },
        { Mode6, placeholder(Mode7), 0 },
        { Mode7, placeholder(Mode6), 0 },
        { Mode7, placeholder(Mode5), 0 }, // another variant's
        { Mode5, stray, 0 }, // a byte past the header that is not zero
        { Mode5, shorter, 0 }, // shorter, over a program seen before
        { Mode6, placeholder(Mode6), SequencerLoad }, // program memory still open
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Bench bench(U160Model::board(c.mode));
        bench.set(RegHostControl, HostPause);
        // A short load leaves the end of a program seen before.
        if (c.program.size() < programBytesByMode[c.mode])
            bench.load(std::vector<uint8_t>(programBytesByMode[c.mode], 0xEE));
        EXPECT_EQ(bench.load(c.program), -1);
        bench.set(RegSequencerControl, c.control);
        bench.set(RegHostControl, HostInterruptEnable | HostPause);
        bench.runDelay(delayUnits[variantOfMode(c.mode)]);
        EXPECT_FALSE(bench.paused());
        EXPECT_EQ(bench.reg(RegInterruptStatus), 0);
        EXPECT_EQ(bench.model->delaysRun(), 0u);
        EXPECT_FALSE(bench.model->programRunning());
    }
}

TEST(U160Model, ReadBackShowsWhatTheChipHoldsAndResetKeepsTheProgram)
{
    Bench misread(std::make_unique<MisreadingModel>(programBytesByMode[Mode5] - 1, U160Model::board(Mode5)));
    misread.set(RegHostControl, HostPause);
    EXPECT_EQ(misread.load(placeholder(Mode5)), int(programBytesByMode[Mode5]) - 1);

    Bench bench(U160Model::board(Mode4));
    bench.set(RegHostControl, HostPause);
    ASSERT_EQ(bench.load(placeholder(Mode4)), -1);
    bench.set(RegScratch, 0x5A);
    bench.set(RegDeviceConfig, configBits[Variant1].slots | deviceConfigEnable);
    bench.set(RegHostControl, HostChipReset);
    EXPECT_EQ(bench.reg(RegHostControl), HostChipReset | HostPause);
    EXPECT_EQ(bench.reg(RegScratch), 0);
    EXPECT_EQ(bench.reg(RegDeviceConfig), configBits[Variant1].slots | deviceConfigEnable);
    bench.set(RegHostControl, 0);
    bench.programAt(entryIdle);
    EXPECT_FALSE(bench.paused());
    EXPECT_TRUE(bench.model->programRunning());
    // The program port is closed while the sequencer runs.
    bench.set(RegSequencerProgram, 0x77);
    std::vector<uint8_t> const held = bench.model->programMemory();
    EXPECT_TRUE(std::equal(held.begin(), held.begin() + programBytesByMode[Mode4], placeholder(Mode4).begin()));
}

TEST(U160Model, SlotWindowShowsTheSelectedSlotAndSmallMemoriesAlias)
{
    struct Case {
        uint32_t slots;
        bool alias127; // slot 255 is slot 127
        bool alias63;
    };
    Case const cases[] = { { 256, false, false }, { 128, true, false }, { 64, true, true } };
    uint8_t const marker[4] = { 0xDD, 0x66, 0xAA, 0x55 };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.slots);
        Bench bench(U160Model::board(Mode0, c.slots));
        bench.set(RegSlotSelect, slotLast);
        for (uint32_t i = 0; i < 4; ++i)
            bench.set(RegSlotWindow + i, marker[i]);
        auto holdsMarker = [&](uint8_t slot) {
            bench.set(RegSlotSelect, slot);
            bool whole = true;
            for (uint32_t i = 0; i < 4; ++i)
                whole = whole && bench.reg(RegSlotWindow + i) == marker[i];
            return whole;
        };
        EXPECT_EQ(holdsMarker(127), c.alias127);
        EXPECT_EQ(holdsMarker(63), c.alias63);
        EXPECT_FALSE(holdsMarker(254));
        EXPECT_EQ(bench.reg(RegSlotSelect), 254);
    }
}

TEST(U160Model, BusResetAndSenseRegistersAnswerAsTheStartNeeds)
{
    Bench bench(U160Model::board(Mode6));
    bench.set(RegHostControl, HostInterruptEnable | HostPause);
    // A bus reset driven by the host is seen, and interrupts once enabled.
    bench.set(RegScsiSequence, 0x01);
    EXPECT_EQ(bench.reg(RegScsiEvent) & ScsiBusReset, ScsiBusReset);
    EXPECT_EQ(bench.reg(RegInterruptStatus), 0);
    bench.set(RegScsiInterruptEnable, scsiInterruptsEnabled);
    EXPECT_EQ(bench.reg(RegInterruptStatus), InterruptScsi);
    EXPECT_TRUE(bench.line.level);
    bench.set(RegScsiSequence, 0);
    bench.set(RegScsiEvent, ScsiBusReset);
    EXPECT_EQ(bench.reg(RegInterruptStatus), 0);
    EXPECT_FALSE(bench.line.level);
    // Each change of the expected phase is answered with event 0x02.
    bench.set(RegBusSignals, PhaseMessageIn);
    EXPECT_EQ(bench.reg(RegScsiEvent) & ScsiEvent02, ScsiEvent02);
    EXPECT_EQ(bench.reg(RegBusSignals), 0); // the bus stays free
    bench.set(RegScsiEvent, 0xFF);
    EXPECT_EQ(bench.reg(RegScsiEvent), 0);
    // A wide bus that has settled, a board port that is ready, a transfer reset that is done.
    bench.set(RegChipConfig, 0xC0);
    EXPECT_EQ(bench.reg(RegChipConfig), 0xC0 | chipConfigWide | 0x08);
    EXPECT_EQ(bench.reg(RegBoardControl) & BoardReady, BoardReady);
    bench.set(RegTransferReset, transferResetBusy);
    EXPECT_EQ(bench.reg(RegTransferReset) & transferResetBusy, 0);
    EXPECT_EQ(bench.reg(RegChipCodeHigh) << 8 | bench.reg(RegChipCodeLow), bench.model->deviceId());
}

}

TEST(U160Model, PostedBlocksRunInTheirChainsOrderAndFillTheRingLapByLap)
{
    for (uint8_t mode : sequencerModes) {
        SCOPED_TRACE(int(mode));
        Bench bench(U160Model::board(mode));
        bench.startQueues();
        // Six device resets chained 0 -> 1 -> ... -> 6 through a ring of four.
        for (uint8_t slot = 0; slot < 6; ++slot)
            bench.post(slot, bench.messageBlock(slot, uint8_t(slot + 1)));
        bench.model->sequencerStep();
        EXPECT_FALSE(bench.paused());
        EXPECT_EQ(bench.reg(RegInterruptStatus), InterruptCompletions);
        EXPECT_TRUE(bench.line.level);
        EXPECT_EQ(bench.model->commandsRun(), 0u); // messages only: no command reached the bus
        uint8_t const slots[ringEntries] = { 4, 5, 2, 3 };
        uint8_t const phases[ringEntries] = { 1, 1, 0, 0 };
        for (uint32_t entry = 0; entry < ringEntries; ++entry) {
            EXPECT_EQ(bench.ringSlot(entry), slots[entry]) << entry;
            EXPECT_EQ(bench.ringPhase(entry), phases[entry]) << entry;
        }
        ModeRegisters const& r = bench.variables();
        EXPECT_EQ(bench.reg(r.queueOut), 6);
        EXPECT_EQ(bench.reg(r.nextSlot), 6);
        if (modeHasSlots(mode)) {
            EXPECT_EQ(bench.word(r.nextFreeAddress), bench.blockAddress(6));
        }

        // The host sets the ring up anew: the program writes from its start with phase 0.
        bench.set(RegInterruptAck, InterruptCompletions);
        EXPECT_FALSE(bench.line.level);
        bench.setWord(r.ringAddress, bench.ram.base() + ringOffset);
        bench.post(6, bench.messageBlock(1, 7));
        bench.model->sequencerStep();
        EXPECT_EQ(bench.ringSlot(0), 6);
        EXPECT_EQ(bench.ringPhase(0), 0);
    }
}

TEST(U160Model, AnAbsentTargetTimesOutItsSelectionAndTheNextBlockRunsAfterTheAcknowledge)
{
    for (uint8_t mode : sequencerModes) {
        SCOPED_TRACE(int(mode));
        Bench bench(U160Model::board(mode));
        bench.startQueues();
        bench.post(0, bench.commandBlock(5, { std::begin(testUnitReady), std::end(testUnitReady) }, 1));
        bench.post(1, bench.messageBlock(2, 2));
        bench.model->sequencerStep();
        ModeRegisters const& r = bench.variables();
        EXPECT_TRUE(bench.paused());
        EXPECT_EQ(bench.reg(RegInterruptStatus), InterruptScsi);
        EXPECT_EQ(bench.reg(RegScsiEvent) & ScsiSelectionTimeout, ScsiSelectionTimeout);
        EXPECT_EQ(bench.reg(r.selectingSlot), 0);
        EXPECT_EQ(bench.reg(r.activeSlot), slotLast);
        EXPECT_EQ(bench.busy(5), 0); // the layer frees it
        EXPECT_EQ(bench.ringPhase(0), ringEmpty);
        EXPECT_EQ(bench.model->commandsRun(), 1u);

        // The layer's answer: the event cleared, the interrupt acknowledged, the program on.
        bench.set(RegScsiEvent, ScsiSelectionTimeout | ScsiBusFree);
        bench.set(RegInterruptAck, InterruptScsi);
        bench.set(RegHostControl, HostInterruptEnable);
        bench.model->sequencerStep();
        EXPECT_FALSE(bench.paused());
        EXPECT_EQ(bench.ringSlot(0), 1);
        EXPECT_EQ(bench.ringPhase(0), 0);
    }
}

TEST(U160Model, TheHostsFirstBlockRunsBeforeThePostedOnes)
{
    for (uint8_t mode : sequencerModes) {
        SCOPED_TRACE(int(mode));
        Bench bench(U160Model::board(mode));
        bench.startQueues();
        ModeRegisters const& r = bench.variables();
        bench.post(0, bench.messageBlock(3, 1));
        uint8_t const first = 9;
        if (modeHasSlots(mode)) {
            // At the head of the selection queue, in its slot.
            std::vector<uint8_t> const bytes = bench.messageBlock(4, slotLast);
            bench.set(RegSlotSelect, first);
            for (uint32_t i = 0; i < bytes.size(); ++i)
                bench.set(RegSlotWindow + i, bytes[i]);
            bench.set(r.selectionHead, first);
            bench.set(r.selectionHead + 1, first);
        } else {
            // The next block of the new-request queue, counted in once more.
            bench.ram.put(blocksOffset + first * bench.blockBytes(), bench.messageBlock(4, 0).data(),
                          bench.blockBytes());
            bench.set(r.nextSlot, first);
            bench.set(r.queueOut, uint8_t(bench.reg(r.queueOut) - 1));
        }
        bench.model->sequencerStep();
        EXPECT_EQ(bench.ringSlot(0), first);
        EXPECT_EQ(bench.ringSlot(1), 0);
        EXPECT_EQ(bench.reg(r.nextSlot), 1);
        if (modeHasSlots(mode)) {
            EXPECT_EQ(bench.reg(r.selectionHead), slotLast);
        }
    }
}

TEST(U160Model, BlocksItCannotRunStopItWithTheRecoveryCodeAndNothingReachesTheBus)
{
    uint8_t const stopped = InterruptSequencer | 0xC0;
    for (uint8_t mode : sequencerModes) {
        SCOPED_TRACE(int(mode));
        struct Case {
            char const* what;
            std::function<void(Bench&)> make;
        };
        std::vector<uint8_t> const longCdb(16);
        Case const cases[] = {
            { "a block outside the memory",
              [](Bench& bench) {
                  ModeRegisters const& r = bench.variables();
                  uint32_t const outside = bench.ram.base() + uint32_t(bench.ram.memory.size());
                  if (modeHasSlots(bench.model->mode()))
                      bench.setWord(r.nextFreeAddress, outside);
                  else
                      bench.setWord(blockAreaRegister[bench.model->mode()], outside);
                  bench.set(r.queueIn, ++bench.posted);
              } },
            { "a CDB by an address outside the memory",
              [&](Bench& bench) { bench.post(0, bench.commandBlock(1, longCdb, 1, {}, bench.ram.base() + 0x20000)); } },
            { "a scatter list that never ends",
              [](Bench& bench) {
                  std::vector<U160TestBlocks::Element> list(2, { bench.ram.base() + 0x4000, 16 });
                  bench.post(0, bench.commandBlock(1, { 0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0 }, 1, list));
                  // Every element of the memory's list after the first is unmarked.
                  std::vector<uint8_t> const unmarked(bench.ram.memory.size() - listOffset - scatterElementBytes);
                  bench.ram.put(listOffset + scatterElementBytes, unmarked.data(), uint32_t(unmarked.size()));
              } },
        };
        for (Case const& c : cases) {
            SCOPED_TRACE(c.what);
            Bench bench(U160Model::board(mode));
            bench.startQueues();
            c.make(bench);
            bench.model->sequencerStep();
            EXPECT_TRUE(bench.paused());
            EXPECT_EQ(bench.reg(RegInterruptStatus), stopped);
            EXPECT_EQ(bench.model->commandsRun(), 0u);
            EXPECT_EQ(bench.ringPhase(0), ringEmpty);
        }
    }
}
