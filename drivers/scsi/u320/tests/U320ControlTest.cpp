#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Start.h"
#include "drivers/scsi/u320/U320Transfer.h"
#include "drivers/scsi/u320/tests/U320FakeChip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace U320;
using namespace U320::Testing;

namespace {

std::vector<uint8_t> writesTo(FakeChip const& chip, uint32_t reg)
{
    std::vector<uint8_t> values;
    for (auto const& w : chip.writes)
        if (w.first == reg)
            values.push_back(w.second);
    return values;
}

TEST(U320Control, ChipTimer)
{
    EXPECT_EQ(timerTicks(0), 0u);
    EXPECT_EQ(timerTicks(50), 2u);
    EXPECT_EQ(timerTicks(1000), 40u);
    EXPECT_EQ(timerTicks(1001), 41u);

    Load load(0x8010, 0x10, 16, 0);
    chipTimerWait(load.chipOf(), 0);
    EXPECT_TRUE(load.chip.writes.empty()) << "no ticks, no register";

    // Chunks of 0xFFFF, each acknowledged before it starts, and once more after the last.
    chipTimerWait(load.chipOf(), 0x1FFFF);
    EXPECT_EQ(writesTo(load.chip, RegTimerCountLow), (std::vector<uint8_t> { 0xFF, 0xFF, 0x01 }));
    EXPECT_EQ(writesTo(load.chip, RegTimerCountHigh), (std::vector<uint8_t> { 0xFF, 0xFF, 0x00 }));
    EXPECT_EQ(writesTo(load.chip, RegInterruptAck), std::vector<uint8_t>(4, InterruptTimer));
    EXPECT_EQ(load.chip.timerRuns, 3u);
    EXPECT_EQ(load.chip.reg[RegHostControl], HostPause | HostInterruptEnable) << "host control as found";

    // A timer that never ends is given up after a bounded wait.
    Load silent(0x8010, 0x10, 16, 0);
    silent.access.Write8 = [](IoHandle h, uint32_t r, uint8_t v) {
        if (h.base + r != RegTimerControl)
            fake->write(h.base + r, v);
    };
    chipTimerWait(silent.chipOf(), 4);
    EXPECT_EQ(delays, 4 * 2 * timerTickMicroseconds / sequencerWaitMicroseconds + sequencerWaitDelays);
}

TEST(U320Control, RegistersAndChannels)
{
    Load load(0x8010, 0x10, 16, 0);
    FakeChip& chip = load.chip;
    uint8_t const bytes[] = { 0x78, 0x56, 0x34, 0x12 };
    for (uint32_t i = 0; i < 4; ++i)
        chip.reg[0x100 + i] = bytes[i];
    EXPECT_EQ(readRegister32(load.chipOf(), 0x100), 0x12345678u);

    // The channel that is not current stops first, then the current one.
    chip.reg[RegCurrentChannel] = 0x01;
    chip.reg[RegChannelControl] = ChannelEnableData | ChannelEnableTransfer;
    chip.writes.clear();
    EXPECT_EQ(stopBothChannels(load.chipOf()), 0);
    std::vector<uint8_t> modes;
    for (uint8_t m : writesTo(chip, RegModePointer))
        if (m == ModeChannel0 || m == ModeChannel1)
            modes.push_back(m);
    EXPECT_EQ(modes, (std::vector<uint8_t> { ModeChannel0, ModeChannel1 }));
    EXPECT_EQ(chip.reg[RegCurrentChannel] & 1, 0);
    EXPECT_EQ(chip.reg[RegModePointer], 0x22) << "mode pointer as found";

    chip.reg[RegInterruptStatus] = InterruptTimer;
    EXPECT_EQ(pollInterruptStatus(load.chipOf()), 0);
}

TEST(U320Control, Option3D)
{
    struct Case {
        uint16_t deviceId;
        uint8_t revision;
        uint16_t option;
        uint8_t field;
    };
    Case const cases[] = { { 0x8000, 3, 2, 3 }, { 0x8000, 3, 3, 3 }, { 0x8000, 3, 0, 1 }, { 0x8010, 0x10, 2, 2 } };
    for (Case const& c : cases) {
        Load load(c.deviceId, c.revision, 16, 0);
        load.hw.adapterFlags = uint16_t(c.option << 9);
        load.chip.reg[RegOptions3D] = 0xFF;
        applyOption3D(load.chipOf());
        EXPECT_EQ(load.chip.reg[RegOptions3D], (0xFF & ~Option3DField) | (c.field << Option3DShift))
            << c.deviceId << " " << c.option;
        EXPECT_EQ(load.chip.reg[RegModePointer], 0x22);
    }
}

TEST(U320Transfer, TableEntry)
{
    struct Case {
        char const* name;
        uint16_t deviceId;
        uint8_t revision;
        TransferSettings in;
        uint8_t period, offset, options, flagsSet, flagsClear;
        uint8_t optionsAfter;
    };
    Case const cases[] = {
        { "early, fastest", 0x8000, 3, { 8, 0x7F, 0x03, 1 }, 7, 0xFE, 0x0B, TransferWide, TransferUnitsOff, 0x03 },
        { "late, period 9",
          0x8010,
          0x10,
          { 9, 0x40, 0xC6, 0 },
          9,
          0x40,
          0x46,
          TransferPeriod9 | TransferUnitsOff,
          TransferLateClear | TransferWide,
          0x46 },
        { "late, units on",
          0x8010,
          0x10,
          { 10, 0x20, 0x01, 1 },
          10,
          0x20,
          0x01,
          TransferWide,
          TransferPeriod9 | TransferUnitsOff,
          0x01 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Load load(c.deviceId, c.revision, 16, 0);
        load.chip.reg[RegTransferFlags] = 0xFF & ~c.flagsSet;
        TransferSettings s = c.in;
        writeTransferSettings(load.chipOf(), 5, &s);
        FakeChip const& chip = load.chip;
        EXPECT_EQ(chip.reg[RegTransferIndex], 5);
        EXPECT_EQ(chip.reg[RegTransferPeriod], c.period);
        EXPECT_EQ(chip.reg[RegTransferOffset], c.offset);
        EXPECT_EQ(chip.reg[RegTransferOptions], c.options);
        EXPECT_EQ(chip.reg[RegTransferFlags] & c.flagsSet, c.flagsSet);
        EXPECT_EQ(chip.reg[RegTransferFlags] & c.flagsClear, 0);
        EXPECT_EQ(s.options, c.optionsAfter);
        EXPECT_EQ(chip.reg[RegModePointer], 0x22);
        EXPECT_EQ(chip.reg[RegHostControl], HostPause | HostInterruptEnable);
    }
}

TEST(U320Transfer, ResetTableAndSettings)
{
    for (uint8_t targets : { 8, 16 }) {
        Load load(0x8010, 0x10, 16, 0);
        load.hw.targetCount = targets;
        resetTransferTable(load.chipOf());
        std::vector<uint8_t> indices = writesTo(load.chip, RegTransferIndex);
        ASSERT_FALSE(indices.empty());
        EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), targets - 1) << "a narrow bus stops at 7";
        EXPECT_EQ(load.chip.reg[RegTransferPeriod], PeriodAsync);
        EXPECT_EQ(load.chip.reg[RegTransferFlags], TransferUnitsOff);
    }
    // The chip's set keeps what it was given before the masking.
    Load load(0x8010, 0x10, 16, 0);
    TransferSettings s = { 9, 0x40, 0xC6, 0 };
    setTransferSettings(load.chipOf(), 3, &s);
    EXPECT_EQ(load.hw.targets[3].set[SetChip].options, 0xC6);
    EXPECT_EQ(s.options, 0x46);
    resetTargetToAsync(load.chipOf(), 3);
    EXPECT_EQ(load.hw.targets[3].set[SetChip].period, PeriodAsync);
    EXPECT_EQ(load.chip.reg[RegTransferOffset], 0);
}

// Annex entry 4: 0x40 unless the driver options take it over (early chips
// only for the fastest period), the precompensation level added for the
// fastest period with option bit 7.
TEST(U320Transfer, Annex)
{
    struct Case {
        uint16_t deviceId;
        uint8_t revision;
        uint16_t driverOptions;
        TransferSettings s;
        uint8_t entry4;
        bool entry6;
    };
    Case const cases[] = {
        { 0x8010, 0x10, 0x0305, { 8, 1, 0x80, 0 }, 0x45, true },
        { 0x8010, 0x10, 0x0305, { 9, 1, 0x80, 0 }, 0x40, true },
        { 0x8010, 0x10, 0x0085, { 8, 1, 0x80, 0 }, 0x05, true },
        { 0x8000, 3, 0x0005, { 9, 1, 0x80, 0 }, 0x00, false },
        { 0x8000, 3, 0x0005, { 8, 1, 0x00, 0 }, 0x40, false },
    };
    for (Case const& c : cases) {
        Load load(c.deviceId, c.revision, 16, 0);
        load.hw.targets[2].driverOptions = c.driverOptions;
        TransferSettings s = c.s;
        writeTransferAnnex(load.chipOf(), 2, &s);
        std::vector<uint8_t> const data = writesTo(load.chip, RegAnnexData);
        ASSERT_EQ(data.size(), c.entry6 ? 2u : 1u);
        EXPECT_EQ(data[0], c.entry4) << std::hex << c.driverOptions;
        if (c.entry6) {
            EXPECT_EQ(data[1], (c.driverOptions >> 8) & 7);
        }
        EXPECT_EQ(load.chip.reg[RegAnnexIndex], AnnexPrecomp) << "read back from entry 4";
    }
}

}

namespace {

TEST(U320Board, Termination)
{
    struct Case {
        uint8_t targets;
        uint16_t flags;
        uint8_t port;
    };
    Case const cases[] = {
        { 16, FlagTermination0 | FlagTermination1 | FlagTermination2 | FlagTermination3, 0x0F },
        { 8, FlagTermination0 | FlagTermination1 | FlagTermination3, 0x09 }, // bit 1 only on a wide bus
        { 16, 0, 0x00 },
    };
    for (Case const& c : cases) {
        Load load(0x8010, 0x10, 16, 0);
        load.hw.targetCount = c.targets;
        load.hw.adapterFlags = c.flags;
        writeTermination(load.chipOf());
        EXPECT_EQ(load.chip.reg[RegBoardData], c.port);
        EXPECT_EQ(writesTo(load.chip, RegBoardControl),
                  (std::vector<uint8_t> { BoardWrite, BoardStrobe, BoardWrite, 0 }));
        EXPECT_EQ(load.chip.reg[RegModePointer], 0x22);
    }
    // Reading: only the halves the adapter flags name take the port's bits.
    Load load(0x8010, 0x10, 16, 0);
    load.hw.stateFlags = 0x0004; // the port may be read
    load.hw.adapterFlags = FlagTerminationLow | FlagTermination2;
    load.chip.reg[RegBoardData] = 0x0D;
    readTermination(load.chipOf());
    EXPECT_EQ(load.hw.adapterFlags, FlagTerminationLow | FlagTermination0 | FlagTermination2);
    EXPECT_EQ(writesTo(load.chip, RegBoardControl), (std::vector<uint8_t> { BoardRead, 0 }));
    load.hw.stateFlags = 0;
    load.hw.adapterFlags = FlagTerminationLow | FlagTerminationHigh | FlagTermination0;
    readTermination(load.chipOf());
    EXPECT_EQ(load.hw.adapterFlags, FlagTerminationLow | FlagTerminationHigh) << "a port not read counts as 0";
}

}

namespace {

// A data channel that does not stop: the chip is reset whatever its revision.
TEST(U320Start, ReinitResetsChipWhenChannelStays)
{
    for (bool stays : { false, true }) {
        Load load(0x8000, 3, 16, 0);
        load.hw.modeIndex = ModeEarly;
        bindModeRecord(&load.hw);
        load.chip.reg[RegBusWidth] = 0x0A;
        load.chip.reg[RegFlushStatus] = FlushBits;
        load.chip.reg[RegChannelControl] = ChannelEnableTransfer;
        if (stays)
            load.access.Write8 = [](IoHandle h, uint32_t r, uint8_t v) {
                if (h.base + r == RegChannelControl)
                    v |= ChannelEnableTransfer;
                fake->write(h.base + r, v);
            };
        reinitChip(load.chipOf());
        std::vector<uint8_t> const host = writesTo(load.chip, RegHostControl);
        EXPECT_EQ(std::find(host.begin(), host.end(), HostReset) != host.end(), stays) << "chip reset";
        EXPECT_TRUE(load.hw.hardwareState & HardwareStateRestarted);
        EXPECT_EQ(load.chip.reg[RegModePointer], 0x22);
    }
}

TEST(U320Start, QuietBusAndSettleTime)
{
    Load load(0x8010, 0x10, 16, 0);
    load.hw.modeIndex = ModeLate;
    bindModeRecord(&load.hw);
    load.hw.settleMilliseconds = 2000;
    waitBusQuiet(load.chipOf());
    EXPECT_EQ(load.chip.timerRuns, 4001u) << "passes of 500 microseconds";
    EXPECT_TRUE(load.hw.adapterFlags & FlagResetAtStart);
    for (TargetSettings const& t : load.hw.targets)
        EXPECT_TRUE(t.flags & TargetFlagRenegotiateAfterReset);

    // The settle time after a bus reset: 80000 ticks of 25 microseconds.
    load.chip.writes.clear();
    waitMicroseconds(load.chipOf(), load.hw.settleMilliseconds * 1000);
    EXPECT_EQ(writesTo(load.chip, RegTimerCountLow), (std::vector<uint8_t> { 0xFF, (80000 - 0xFFFF) & 0xFF }));
    EXPECT_EQ(writesTo(load.chip, RegTimerCountHigh), (std::vector<uint8_t> { 0xFF, (80000 - 0xFFFF) >> 8 }));
}

}
