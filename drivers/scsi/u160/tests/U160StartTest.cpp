// The U160 layer's chip start on a register-only chip: the sequencer utilities
// (pause state kept, guarded run, manual REQ wait, the timed delay), chip
// identification and capabilities, the slot probe, the cable sense, the slot
// pool and the configuration entry.
#include "drivers/scsi/u160/U160Start.h"
#include "drivers/scsi/u160/U160Layer.h"
#include "drivers/scsi/u160/U160Modes.h"
#include "drivers/scsi/u160/U160Sequencer.h"
#include "drivers/scsi/u160/U160Settings.h"
#include "drivers/scsi/u160/tests/U160FakeChip.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace U160;
using namespace U160::Testing;

namespace {

// A fake adapter with its tables bound for a mode.
std::unique_ptr<FakeAdapter> adapterIn(uint8_t mode, uint32_t id = 0)
{
    Variant const variant = variantOfMode(mode);
    if (!id)
        id = variant == Variant0 ? pciId(vendorOlder, 0x7895)
                                 : pciId(vendorNewer, variant == Variant1 ? 0x0050 : 0x00C0);
    auto a = std::make_unique<FakeAdapter>(id);
    a->hw().variantIndex = variant;
    a->hw().modeIndex = mode;
    EXPECT_TRUE(bindTables(&a->hw()));
    return a;
}

// On-chip slot memory of `slots` slots behind the slot window; slot numbers
// alias modulo the count.
void giveSlots(FakeAdapter& a, uint32_t slots, std::vector<uint8_t>& memory)
{
    memory.assign(256 * slotWindowBytes, 0x11);
    FakeChip& chip = a.chip;
    auto at = [&chip, &memory, slots](uint8_t r) -> uint8_t& {
        return memory[(chip.reg[RegSlotSelect] % slots) * slotWindowBytes + (r - RegSlotWindow)];
    };
    auto inWindow = [](uint8_t r) { return r >= RegSlotWindow && r < RegSlotWindow + slotWindowBytes; };
    chip.readHook = [at, inWindow](uint8_t r, uint8_t& value) {
        if (!inWindow(r))
            return false;
        value = at(r);
        return true;
    };
    chip.writeHook = [at, inWindow](uint8_t r, uint8_t value) {
        if (!inWindow(r))
            return false;
        at(r) = value;
        return true;
    };
}

TEST(U160Start, TheSlotProbeCountsTheSlotsBeforeTheyRepeat)
{
    struct {
        uint8_t mode;
        uint32_t slots;
        uint8_t found;
    } const cases[] = {
        { Mode0, 256, 255 },
        { Mode0, 128, 128 },
        { Mode0, 64, 64 },
        { Mode0, 2, 2 },
        { Mode4, 256, 255 },
        { Mode4, 128, 127 },
        { Mode6, 64, 63 },
        { Mode4, 2, 1 },
        // Memory that shows the marker everywhere ends the probe at slot 0.
        { Mode0, 1, 1 },
        { Mode6, 1, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " with " << c.slots);
        auto a = adapterIn(c.mode);
        std::vector<uint8_t> memory;
        giveSlots(*a, c.slots, memory);
        a->chip.reg[RegSlotSelect] = 0x21;
        std::vector<uint8_t> const before = memory;
        a->hw().requestSlotCount = 0;
        a->hw().adapterFlags = 0;
        a->hw().modeTable->probeSlotCount(&a->hw());
        EXPECT_EQ(a->hw().requestSlotCount, c.found);
        EXPECT_EQ(bool(a->hw().adapterFlags & AdSlots255), c.found == 255);
        EXPECT_EQ(memory, before); // the slot it marked holds its bytes again
        EXPECT_EQ(a->chip.reg[RegSlotSelect], 0x21);
    }
    // Modes without on-chip slots take 255 without a probe.
    auto a = adapterIn(Mode5);
    a->hw().modeTable->probeSlotCount(&a->hw());
    EXPECT_EQ(a->hw().requestSlotCount, 255);
    EXPECT_TRUE(a->chip.writes.empty());
}

TEST(U160Start, UtilitiesLeaveTheSequencerAsTheyFoundIt)
{
    for (bool const pausedBefore : { false, true }) {
        SCOPED_TRACE(pausedBefore);
        auto a = adapterIn(Mode0);
        a->chip.reg[RegHostControl] = HostInterruptEnable | (pausedBefore ? HostPause : 0);
        a->chip.reg[0x70] = 0xA5;
        a->chip.reg[0x5F] = 0x5A;
        uint8_t bytes[2] = {};
        readScratch(&a->hw(), 0x3F, 2, bytes); // scratch 0x3F is register 0x5F, 0x40 register 0x70
        EXPECT_EQ(bytes[0], 0x5A);
        EXPECT_EQ(bytes[1], 0xA5);
        EXPECT_EQ(a->chip.paused(), pausedBefore);
        a->chip.reg[RegSlotSelect] = 7;
        writeBankedRegisters(&a->hw(), bytes, bankBiosSettings, 62, 4); // stops at the window's end
        EXPECT_EQ(a->chip.reg[RegSlotSelect], 7);
        EXPECT_EQ(a->chip.reg[RegSlotWindow + 63], 0xA5);
        EXPECT_EQ(a->chip.paused(), pausedBefore);
        EXPECT_EQ(a->chip.reg[RegHostControl] & HostInterruptEnable, HostInterruptEnable);
    }
}

TEST(U160Start, AGuardedRunRequestKeepsTheSequencerStoppedForAPendingCause)
{
    struct {
        bool guarded;
        uint8_t status;
        bool staysPaused;
    } const cases[] = {
        { true, InterruptSequencer, true },
        { true, InterruptScsi, true },
        { true, InterruptBreak, true },
        { true, InterruptCompletions, false },
        { true, 0, false },
        { false, InterruptSequencer, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.guarded << " " << int(c.status));
        auto a = adapterIn(Mode0);
        a->hw().chipFlags = c.guarded ? ChGuardedPause : 0;
        a->chip.reg[RegHostControl] = HostPause;
        a->chip.reg[RegInterruptStatus] = c.status;
        EXPECT_FALSE(setHostControl(&a->hw(), HostInterruptEnable));
        EXPECT_EQ(a->chip.paused(), c.staysPaused);
    }
}

TEST(U160Start, TheManualHandshakeDiscardsAnInboundByteWithBadParity)
{
    auto a = adapterIn(Mode0);
    // REQ twice: a message-in byte with a parity error, then a clean one.
    std::deque<uint8_t> events = { U160::ScsiRequest | ScsiParityError, ScsiParityError, U160::ScsiRequest, 0 };
    a->chip.readHook = [&events](uint8_t r, uint8_t& value) {
        if (r == RegBusSignals) {
            value = PhaseMessageIn;
            return true;
        }
        if (r != RegScsiEvent || events.empty())
            return false;
        value = events.front();
        events.pop_front();
        return true;
    };
    EXPECT_EQ(waitForRequest(&a->hw()), PhaseMessageIn);
    EXPECT_EQ(a->chip.countReads(RegScsiData), 1u); // the bad byte, taken and dropped

    a->chip.readHook = [](uint8_t r, uint8_t& value) {
        value = ScsiBusFree;
        return r == RegScsiEvent;
    };
    EXPECT_EQ(waitForRequest(&a->hw()), InterruptGone);
}

// The fake's sequencer runs a delay out at once when it is started at the
// delay entry; `answer` false keeps it silent.
void runDelaysAtOnce(FakeAdapter& a, uint32_t* runs, bool answer)
{
    FakeChip& chip = a.chip;
    chip.writeHook = [&chip, runs, answer](uint8_t r, uint8_t value) {
        if (r != RegHostControl || (value & HostPause))
            return false;
        uint32_t const entry = uint32_t(chip.reg[RegSequencerAddressHigh]) << 10
            | uint32_t(chip.reg[RegSequencerAddressLow]) << 2;
        chip.reg[r] = value;
        if (entry == entryDelay && answer) {
            ++*runs;
            chip.reg[RegHostControl] |= HostPause;
            chip.reg[RegInterruptStatus] |= InterruptSequencer;
        }
        return true;
    };
}

TEST(U160Start, TheSequencerTimedDelay)
{
    auto a = adapterIn(Mode4);
    uint32_t runs = 0;
    runDelaysAtOnce(*a, &runs, true);
    EXPECT_TRUE(sequencerDelay(&a->hw(), 0));
    EXPECT_TRUE(a->chip.reads.empty() && a->chip.writes.empty());

    uint8_t const counter = modeRegisterTable[Mode4].delayCount;
    a->chip.reg[counter] = 0x12;
    a->chip.reg[counter + 1] = 0x34;
    a->chip.reg[RegHostControl] = HostInterruptEnable | HostPause;
    EXPECT_TRUE(sequencerDelay(&a->hw(), 3));
    EXPECT_EQ(runs, 3u);
    EXPECT_EQ(a->chip.reg[counter], 0x12); // restored
    EXPECT_EQ(a->chip.reg[counter + 1], 0x34);
    EXPECT_TRUE(a->chip.paused()); // as found

    // A sequencer that never stops ends the delay after one bounded pass.
    auto silent = adapterIn(Mode3);
    uint32_t none = 0;
    runDelaysAtOnce(*silent, &none, false);
    EXPECT_FALSE(sequencerDelay(&silent->hw(), 200));
    EXPECT_EQ(silent->chip.delays, pollMax);
}

TEST(U160Start, ChipFeaturesByChipCodeAndBoardPosition)
{
    struct {
        uint16_t code;
        uint32_t device; // PCI device number
        uint16_t layouts; // feature bits 0x0C00
        uint16_t sizes; // 0x0300
        uint16_t rates; // 0x0030
        uint8_t position;
        bool high; // 0x8000
    } const cases[] = {
        { 0x7895, 6, 0x0400, 0x0100, 0x0010, 0, false },  { 0x7872, 4, 0x0400, 0x0100, 0x0030, 0, false },
        { 0x7872, 6, 0x0400, 0x0100, 0x0030, 1, false },  { 0x7883, 2, 0x0800, 0x0200, 0x0010, 1, false },
        { 0x7883, 12, 0x0800, 0x0200, 0x0010, 2, false }, { 0x7883, 5, 0x0800, 0x0200, 0x0010, 0, false },
        { 0x783B, 6, 0x0C00, 0x0200, 0x0030, 0, false },  { 0x7876, 6, 0x0C00, 0x0200, 0x0030, 0, true },
        { 0x7870, 6, 0x0000, 0x0100, 0x0030, 0, false },  { 0x7884, 6, 0x0000, 0x0100, 0x0010, 0, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " at " << c.device);
        auto a = adapterIn(Mode3);
        a->block.adapterLocation[LocationDevice] = c.device;
        a->hw().chipId = c.code;
        a->hw().configMemoryWord = 0xFFFF;
        deriveChipFeatures(&a->hw());
        uint16_t const f = a->hw().configMemoryWord;
        EXPECT_EQ(f & 0x0C00, c.layouts);
        EXPECT_EQ(f & 0x0300, c.sizes);
        EXPECT_EQ(f & 0x0030, c.rates);
        EXPECT_EQ(a->hw().boardPosition, c.position);
        EXPECT_EQ(bool(f & 0x8000), c.high);
        EXPECT_EQ(f & 0x00C0, 0x0040);
        EXPECT_EQ(bool(f & 0x1000), (c.code & chipFamilyMask) == Family7890);
    }
}

// attachChip on a chip whose registers read `control` at first.
std::unique_ptr<FakeAdapter> attached(uint8_t mode, uint8_t control, uint32_t id = 0)
{
    auto a = adapterIn(mode, id);
    a->hw().variantTable = nullptr;
    a->hw().modeTable = nullptr;
    a->chip.reg[RegHostControl] = control;
    a->chip.reg[RegChipConfig] = chipConfigWide;
    a->chip.reg[RegOwnIdNewer] = 0x03;
    a->chip.reg[RegOwnIdOlder] = 0x05;
    a->chip.reg[RegScsiControl] = ScsiControlParity | ScsiControlOptions;
    EXPECT_EQ(attachChip(&a->hw()), 0u);
    return a;
}

// The module's delay sleeps whole milliseconds, 2 for the 5 microseconds a poll
// asks: a chip whose program never answers held the start for 400000 polls in
// each of the two waits it meets, the delay after the register set-up and the
// bus reset. The clock ends each after about 2 seconds, and the reset reports
// the bus hung, which fails the start.
TEST(U160Start, ASilentChipFailsItsStartWithinSecondsOfTheClock)
{
    constexpr uint32_t moduleDelayMs = 2;
    auto a = attached(Mode0, uint8_t(HostPause | HostChipReset));
    FakeChip& chip = a->chip;
    chip.readHook = [&chip](uint8_t r, uint8_t& value) { // the board port answers at once
        value = uint8_t(chip.reg[r] | BoardReady);
        return r == RegBoardControl;
    };
    FakeKernel& kernel = FakeKernel::start();
    kernel.answer(KernelCall::sysInfo, [&chip](KernelCallBlock& block) {
        block.result = block.sysArgs[0] == SysInfo::ticks ? chip.delays * moduleDelayMs : 0;
        block.errorCode = 0;
    });
    setupChipRegisters(&a->hw());
    bool const hung = resetScsiBus(&a->hw());
    kernel.reset();
    kernel.setRecording(false);
    EXPECT_TRUE(hung);
    uint32_t const slept = chip.delays * moduleDelayMs;
    EXPECT_GE(slept, 2 * ChipWaitMs);
    EXPECT_LT(slept, 3 * ChipWaitMs) << "two waits of about 2 seconds, not " << chip.delays << " polls";
}

TEST(U160Start, AChipHeldInResetTakesTheDefaults)
{
    for (uint8_t const mode : sequencerModes) {
        SCOPED_TRACE(int(mode));
        for (bool const reset : { true, false }) {
            auto a = attached(mode, uint8_t(HostPause | (reset ? HostChipReset : 0)));
            Hw const& hw = a->hw();
            EXPECT_EQ(bool(hw.settingsBits & SbHeldInReset), reset);
            EXPECT_EQ(bool(hw.adapterFlags2 & Ad2ChipResetFound), reset);
            EXPECT_EQ(bool(hw.adapterFlags & AdResetRecovery), reset); // the bus is reset at start
            EXPECT_EQ(hw.ownId, reset ? 7 : variantOfMode(mode) == Variant0 ? 5 : 3);
            EXPECT_TRUE(hw.adapterFlags & AdParity);
            EXPECT_EQ(hw.adapterFlags & AdOptions, reset ? 0 : AdOptions);
            EXPECT_EQ(hw.targetCount, targetsMax);
            EXPECT_EQ(bool(hw.targetSettings[15].flags & SetRenegotiate), reset);
            EXPECT_EQ(hw.targetSettings[15].wanted, WantedAny);
            EXPECT_EQ(hw.busSettleCount, busSettleCountDefault);
            EXPECT_TRUE(a->chip.paused()); // found paused, left paused
        }
    }
}

TEST(U160Start, TheNewerVariantsTakeTheirRatesAndCableMethodFromTheFeatureWord)
{
    struct {
        uint16_t device;
        uint16_t subsystemDevice; // the feature word of devices ending in 0 or 1
        uint8_t rate;
    } const cases[] = {
        { 0x0050, 0x0000, 0x13 }, { 0x0050, 0x0010, 0x15 }, { 0x0050, 0x0020, 0x42 }, { 0x0050, 0x0030, 0x18 },
        { 0x0081, 0x0000, 0x13 }, { 0x005F, 0x0030, 0x13 }, // the id's own features: bits 4-5 clear
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " " << c.subsystemDevice);
        uint32_t const id = pciId(vendorNewer, c.device);
        auto a = adapterIn(chooseVariant(id).mode, id);
        a->chip.pciHeader[PciSubsystem / 4] = uint32_t(c.subsystemDevice) << 16 | vendorNewer;
        a->chip.reg[RegChipConfig] = chipConfigWide;
        ASSERT_EQ(attachChip(&a->hw()), 0u);
        Hw const& hw = a->hw();
        EXPECT_EQ(hw.chipId, c.device);
        EXPECT_EQ(hw.targetSettings[0].rateCode, uint8_t(c.rate | WantedWide));
        EXPECT_EQ(hw.targetSettings[0].maxOffset, 0x7F);
        EXPECT_EQ((hw.chipFlags & ChCableMethod) >> chCableMethodShift, 2u);
        EXPECT_EQ(hw.modeHookA, 0x18);
        EXPECT_EQ(hw.modeHookB, hw.variantIndex == Variant2 ? 3 : 0);
    }
}

TEST(U160Start, CablesDecideTheTerminationOfAnOlderBoard)
{
    // Method 0: the two sense reads of register 0x1D, active low.
    struct {
        uint16_t code;
        bool wide;
        uint8_t first, second;
        uint8_t cables;
        uint8_t termination;
    } const cases[] = {
        { 0x7895, false, 0x00, 0xFF, CableC | CableA, 0 },
        { 0x7895, false, 0x40, 0xFF, CableC, TermLow },
        { 0x7895, true, 0xFF, 0xFF, 0, TermLow | TermHigh },
        { 0x7895, true, 0x3F, 0xFF, CableB | CableA, 0 + TermHigh },
        { 0x7895, true, 0x3F, 0x00, CableA | CableB | CableC, 0 + TermHigh },
        { 0x7895, true, 0x7F, 0x00, CableB | CableC, 0 },
        { 0x7887, true, 0x3F, 0x00, CableB | CableC, 0 },
        { 0x7888, true, 0x7F, 0x00, CableB | CableC, TermHigh },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << int(c.first) << " " << int(c.second));
        auto a = adapterIn(Mode3);
        a->hw().chipId = c.code;
        a->chip.reg[RegChipConfig] = c.wide ? chipConfigWide : 0;
        a->chip.reg[RegBoardControl] = BoardReady;
        int reads = 0;
        FakeChip& chip = a->chip;
        a->chip.readHook = [&reads, &c, &chip](uint8_t r, uint8_t& value) {
            if (r == RegBoardControl) {
                value = uint8_t(chip.reg[r] | BoardReady);
                return true;
            }
            if (r != RegBoardData)
                return false;
            value = reads++ == 0 ? c.first : c.second;
            return true;
        };
        EXPECT_EQ(readCableSense(&a->hw()), c.cables);
        reads = 0;
        EXPECT_EQ(terminationFromCables(&a->hw()), c.termination);
        EXPECT_EQ(a->chip.reg[RegBoardControl], BoardReady); // put back
    }
}

TEST(U160Start, TheSlotPoolLeavesSlotTwoOutInTheSlotModes)
{
    for (uint8_t const mode : sequencerModes) {
        SCOPED_TRACE(int(mode));
        auto a = adapterIn(mode);
        Hw& hw = a->hw();
        constexpr uint32_t n = 4;
        std::vector<uint8_t> blocks(n * commandBlockBytesByMode[mode]);
        std::vector<SlotDescriptor> descriptors(n);
        std::vector<RequestBlock*> slots(n, nullptr);
        hw.requestSlotCount = n;
        hw.commandBlocks = blocks.data();
        hw.slotDescriptors = descriptors.data();
        hw.slotTable = slots.data();
        hw.queueLimitADefault = hw.modeTable->defaultQueueSetting;
        hw.queueLimitBDefault = queueLimitBInitial;
        initSlotPool(&hw);
        std::vector<uint8_t> order;
        SlotDescriptor const* d = hw.freeHead;
        for (uint32_t i = 0; i < hw.freeSlotCount; ++i, d = d->next)
            order.push_back(d->index);
        std::vector<uint8_t> const expected = modeHasSlots(mode) ? std::vector<uint8_t> { 0, 1, 3 }
                                                                 : std::vector<uint8_t> { 0, 1, 2, 3 };
        EXPECT_EQ(order, expected);
        EXPECT_EQ(hw.freeTail, &descriptors[n - 1]);
        EXPECT_EQ(descriptors[3].hostAddress, blocks.data() + 3 * commandBlockBytesByMode[mode]);
        EXPECT_EQ(descriptors[3].size, commandBlockBytesByMode[mode]);
        EXPECT_EQ(slots[2], ChipLayer::listEnd<RequestBlock>());
        EXPECT_EQ(hw.targetQueues[15].limitA, hw.modeTable->defaultQueueSetting);
        EXPECT_EQ(hw.targetQueues[15].limitB, 4u);
    }
}

TEST(U160Start, TheConfigurationEntryChecksItsWords)
{
    struct {
        uint32_t word, value;
        uint32_t answer;
        uint32_t storedCount;
    } const cases[] = {
        { 1, 3, 7, 255 },   { 1, 256, 7, 255 }, { 1, 4, 0, 3 },   { 1, 100, 0, 63 },
        { 1, 255, 0, 255 }, { 11, 1, 7, 255 },  { 5, 3, 7, 255 }, { 5, 2, 0, 255 },
        { 9, 0, 7, 255 },   { 10, 1, 7, 255 }, // valid but never taken
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "word " << c.word << " = " << c.value);
        ChipEntryTable t {};
        u160FillEntryTable(&t, u160Layout.entryTableBytes);
        std::vector<uint8_t> init(u160Layout.initBlockBytes);
        ChipHandle const handle = t.createInitBlock(init.data());
        ChipConfig config;
        t.getConfig(handle, &config, 0);
        config.word[c.word] = c.value;
        EXPECT_EQ(t.setConfig(handle, &config, 0), c.answer);
        t.getConfig(handle, &config, 0);
        EXPECT_EQ(config.word[1], c.storedCount);
    }
    ChipEntryTable t {};
    u160FillEntryTable(&t, u160Layout.entryTableBytes);
    // The module's search gets the whole list: the 78xx family first (its
    // families by mask), then the vendor-0x9005 ids, as the entry table lists them.
    struct {
        uint32_t index, id, mask;
    } const offered[] = {
        { 0, 0x50789004, 0xF8FFFFFF },  { 1, 0x50759004, 0xF8FFFFFF },  { 2, 0x60789004, 0xFFFFFFFF },
        { 28, 0x88789004, 0xFFFFFFFF }, { 29, 0x78959004, 0xFFFFFFFF }, { 30, 0x00109005, 0xFFFFFFFF },
        { 60, 0x00F09005, 0xFFFFFFFF },
    };
    for (auto const& o : offered) {
        uint32_t bus = 9, mask = 9;
        EXPECT_EQ(t.nextSupportedId(o.index, &bus, &mask), o.id) << o.index;
        EXPECT_EQ(mask, o.mask) << o.index;
        EXPECT_EQ(bus, 0u) << o.index;
    }
    uint32_t bus = 9, mask = 9;
    EXPECT_EQ(t.nextSupportedId(61, &bus, &mask), 0u);
    EXPECT_EQ(t.nextSupportedId(62, &bus, &mask), 0u);
    EXPECT_EQ(bus, 9u);
    EXPECT_EQ(mask, 9u);
    EXPECT_EQ(supportedIds[61].id, 0u);
}

}

namespace {

TEST(U160Start, TheSettingsNameTheBoard)
{
    struct {
        uint16_t device;
        uint32_t bus, slot, base;
        char const* digits; // device, bus, slot and base digits
    } const cases[] = {
        { 0x7892, 0, 6, 0x0000E801, "7892255250000E800" },
        { 0x00AF, 200, 31, 0xFEBF0000, "00:?05500FEBF0000" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.digits);
        auto a = adapterIn(Mode0, pciId(vendorOlder, c.device));
        a->block.adapterLocation[LocationBus] = c.bus;
        a->block.adapterLocation[LocationDevice] = c.slot;
        a->chip.pciHeader[PciBase / 4] = c.base;
        a->chip.reg[RegChipConfig] = chipConfigWide;
        a->hw().ownId = 7;
        AdapterSettings s = {};
        fillAdapterSettings(&s, &a->hw());
        EXPECT_EQ(std::string(s.identity, sizeof(s.identity)), "SCSI ADAPTR");
        EXPECT_EQ(
            std::string(s.deviceDigits,
                        sizeof(s.deviceDigits) + sizeof(s.busDigits) + sizeof(s.slotDigits) + sizeof(s.baseDigits)),
            c.digits);
        EXPECT_EQ(std::string(s.textPad, 2), "  ");
        EXPECT_EQ(s.busKind, BusKindWide);
        EXPECT_EQ(s.idBits, 7);
        EXPECT_FALSE(s.settingsFlags & SettingsTargetsOnly);
    }
}

TEST(U160Start, ApplyingTheSettings)
{
    for (bool const targetsOnly : { false, true }) {
        SCOPED_TRACE(targetsOnly);
        auto a = adapterIn(Mode5);
        Hw& hw = a->hw();
        hw.ownId = 7;
        hw.tuning = 0x77;
        a->chip.reg[RegHostControl] = HostPause;
        AdapterSettings s = {};
        fillAdapterSettings(&s, &hw);
        s.ownId = 0x15; // a bad id keeps its low nibble
        s.tuning[0] = 0x3;
        s.settingsFlags = uint16_t(SettingsParity | SettingsEnable | (targetsOnly ? SettingsTargetsOnly : 0));
        a->chip.writes.clear();
        applyAdapterSettings(&s, &hw);
        EXPECT_EQ(hw.ownId, targetsOnly ? 7 : 5);
        EXPECT_EQ(hw.tuning, targetsOnly ? 0x77 : 0x33);
        EXPECT_EQ(bool(hw.adapterFlags & AdEnable), !targetsOnly);
        EXPECT_EQ(a->chip.writes.empty(), targetsOnly);
        if (!targetsOnly) {
            EXPECT_EQ(a->chip.reg[RegOwnIdNewer], 5);
            EXPECT_EQ(a->chip.reg[RegTuningNewer], 0x33);
            EXPECT_EQ(a->chip.reg[RegDeviceConfig] & deviceConfigEnable, deviceConfigEnable);
            EXPECT_EQ(a->chip.reg[RegScsiControl] & (ScsiControlParity | ScsiControlOptions), ScsiControlParity);
        }
        EXPECT_TRUE(a->chip.paused());
    }
}

}
