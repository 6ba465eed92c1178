#include "drivers/scsi/u320/U320Sequencer.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/tests/U320FakeChip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace U320;
using namespace U320::Testing;

namespace {

TEST(U320Sequencer, ModeOfRevision)
{
    struct Case {
        uint32_t pciId;
        uint8_t revision;
        bool usable;
        SequencerMode mode;
        bool early;
    };
    Case const cases[] = {
        { 0x80009005, 2, false, ModeEarly, false },  { 0x80009005, 3, true, ModeEarly, true },
        { 0x800F9005, 15, true, ModeEarly, true },   { 0x80109005, 16, true, ModeLate, false },
        { 0x801F9005, 0xFF, true, ModeLate, false }, { 0x80109005, 2, false, ModeEarly, true },
        { 0x80509004, 16, false, ModeEarly, false }, { 0x00109005, 16, false, ModeEarly, false },
    };
    for (Case const& c : cases) {
        SequencerMode mode = static_cast<SequencerMode>(0x7F);
        EXPECT_EQ(modeForAdapter(c.pciId, c.revision, &mode), c.usable) << std::hex << c.pciId << " " << +c.revision;
        if (c.usable) {
            EXPECT_EQ(mode, c.mode) << std::hex << c.pciId << " " << +c.revision;
        }
        uint16_t const device = static_cast<uint16_t>(c.pciId >> 16);
        EXPECT_EQ(isEarlyRevision(device, c.revision), c.early) << std::hex << c.pciId << " " << +c.revision;
    }
}

TEST(U320Sequencer, ProgramLoadInChunks)
{
    struct Case {
        uint16_t deviceId;
        uint8_t revision;
        uint16_t controlBlocks;
        uint32_t imageBytes;
        uint32_t chunks;
    };
    Case const cases[] = {
        { 0x8000, 3, 512, programBytesEarly, 18 }, // 17 of 252 bytes and one of 12
        { 0x800F, 15, 512, programBytesEarly, 18 },
        { 0x8010, 0x10, 512, programBytesLate, 1 },
        { 0x8010, 0x10, 16, programBytesLate, 5 },
    };
    for (Case const& c : cases) {
        Load load(c.deviceId, c.revision, c.controlBlocks, c.imageBytes);
        EXPECT_EQ(load.run(), 0) << c.deviceId << " " << +c.revision;
        FakeChip& chip = load.chip;
        EXPECT_EQ(chip.chunkAt.size(), c.chunks);
        EXPECT_EQ(memcmp(chip.program, load.image.data(), c.imageBytes), 0) << "program memory holds the image";
        EXPECT_EQ(memcmp(chip.program + chip.stubAt, load.stub, loaderStubBytes), 0);
        // The stub's instruction index 2043 in the program address and counter.
        EXPECT_EQ(chip.reg[RegProgramCounterLow], 0xFB);
        EXPECT_EQ(chip.reg[RegProgramCounterHigh], 0x07);
        // What the load changed is put back.
        EXPECT_EQ(chip.reg[RegModePointer], 0x22);
        EXPECT_EQ(chip.reg[RegSequencerControl], 0x5A);
        EXPECT_EQ(chip.reg[RegHostControl], HostPause | HostInterruptEnable);
        for (uint32_t r : { 0x4B, 0x57, 0x4D, 0x50, 0x51, 0x54, 0x55 })
            EXPECT_EQ(chip.reg[r], r);
        uint32_t const chunk = std::min<uint32_t>(c.controlBlocks * controlBlockRecordBytes,
                                                  isEarlyRevision(c.deviceId, c.revision) ? earlyChunkMax : ~0u);
        for (uint32_t i = 0; i < load.controlBlocks.size(); ++i)
            ASSERT_EQ(load.controlBlocks[i], i < chunk ? 0 : 0xEE) << "staging area cleared, byte " << i;
    }
}

TEST(U320Sequencer, ProgramLoadFailures)
{
    {
        // A chunk reported with code 2: the load fails, later chunks still load.
        Load load(0x8000, 3, 512, programBytesEarly);
        load.chip.failingChunk = 4;
        EXPECT_EQ(load.run(), LoadFailed);
        EXPECT_EQ(load.chip.chunkAt.size(), 18u);
        EXPECT_EQ(memcmp(load.chip.program, load.image.data(), programBytesEarly), 0);
    }
    {
        // A sequencer that never reports: the wait is bounded.
        Load load(0x8010, 0x10, 512, programBytesLate);
        load.chip.silent = true;
        EXPECT_EQ(load.run(), LoadFailed);
        EXPECT_EQ(delays, sequencerWaitDelays);
        EXPECT_EQ(load.chip.reg[RegHostControl], HostPause | HostInterruptEnable);
    }
}

TEST(U320Sequencer, ControlBlockRamProbe)
{
    struct Case {
        uint32_t pages;
        uint16_t result;
        bool allFlag;
    };
    Case const cases[] = { { 512, 512, true }, { 256, 255, false }, { 128, 127, false }, { 64, 63, false } };
    for (Case const& c : cases) {
        Load load(0x8010, 0x10, 16, 0);
        FakeChip& chip = load.chip;
        chip.pageCount = c.pages;
        chip.reg[RegHostControl] = 0; // running: the probe pauses it and lets it run again
        chip.reg[RegPageLow] = 0x34;
        chip.reg[RegPageHigh] = 0x01;
        for (size_t i = 0; i < chip.pages.size(); ++i)
            chip.pages[i] = uint8_t(i * 13);
        std::vector<uint8_t> const before = chip.pages;
        sizeControlBlocks(load.chipOf());
        EXPECT_EQ(load.hw.controlBlocks, c.result) << c.pages;
        EXPECT_EQ(load.hw.pageCount, c.result);
        EXPECT_EQ(bool(load.hw.adapterFlags & adapterFlagAllControlBlocks), c.allFlag);
        EXPECT_TRUE(chip.pages == before) << "the marker's page is restored";
        EXPECT_EQ(chip.reg[RegPageLow], 0x34);
        EXPECT_EQ(chip.reg[RegPageHigh], 0x01);
        EXPECT_EQ(chip.reg[RegModePointer], 0x22);
        EXPECT_EQ(chip.reg[RegHostControl], 0);
    }
}

TEST(U320Identify, DefaultsOfAdapterAndTargets)
{
    struct Case {
        char const* name;
        uint16_t deviceId;
        uint8_t revision;
        uint8_t host;
        uint8_t reg143;
        uint8_t busWidth;
        uint8_t reg3D;
        uint8_t targets;
        uint8_t ownId;
        uint8_t reg88;
        uint16_t option3D; // adapterFlags 0x0600
        bool uninitialized;
    };
    Case const cases[] = {
        { "running, wide, early", 0x8000, 3, 0, 0, 0x02, 0x30, 16, 5, 0x12, 0x0200, false },
        { "in reset", 0x8000, 3, HostReset, 0, 0x02, 0x30, 16, 7, 0x33, 0, true },
        { "narrow, late", 0x8010, 0x10, 0, 0x80, 0x00, 0x10, 8, 5, 0x12, 0x0400, false },
        { "late, not set up", 0x8010, 0x10, 0, 0x00, 0x02, 0x10, 16, 7, 0x33, 0, true },
    };
    for (Case const& c : cases) {
        Load load(c.deviceId, c.revision, 512, 0);
        FakeChip& chip = load.chip;
        chip.reg[RegHostControl] = c.host | HostPause;
        chip.reg[RegInitialized] = c.reg143;
        chip.reg[RegBusWidth] = c.busWidth;
        chip.reg[RegOptions3D] = c.reg3D;
        chip.reg[RegOwnId] = 0xF5;
        chip.reg[Reg88] = 0x12;
        for (TargetSettings& t : load.hw.targets)
            memset(&t, 0x18, sizeof t); // no flag bit this step sets
        TargetSettings const untouched = load.hw.targets[15];
        load.hw.deviceId = 0;
        load.hw.revision = 0;
        load.hw.modeIndex = isLateRevision(c.deviceId, c.revision) ? ModeLate : ModeEarly;
        identifyAdapter(load.chipOf());
        HwContext const& hw = load.hw;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hw.deviceId, c.deviceId);
        EXPECT_EQ(hw.revision, c.revision);
        EXPECT_EQ(hw.targetCount, c.targets);
        EXPECT_EQ(hw.ownId, c.ownId);
        EXPECT_EQ(hw.register88, c.reg88);
        EXPECT_EQ(hw.adapterFlags & FlagOption3D, c.option3D);
        EXPECT_EQ(bool(hw.adapterFlags2 & Flag2Uninitialized), c.uninitialized);
        EXPECT_EQ(bool(hw.adapterFlags & FlagResetAtStart), c.uninitialized) << "a bus reset at start";
        EXPECT_EQ(hw.controlBlocks, 512);
        EXPECT_EQ(hw.settleMilliseconds, 2000u);
        bool const wide = c.targets == 16;
        uint8_t const options = (wide ? 0x9F : 0) | 0x24 | (isLateRevision(c.deviceId, c.revision) ? 0x40 : 0);
        for (uint32_t i = 0; i < c.targets; ++i) {
            TargetSettings const& t = hw.targets[i];
            EXPECT_EQ(t.flags & (TargetFlagStart | TargetFlagUninitialized),
                      TargetFlagStart | (c.uninitialized ? TargetFlagUninitialized : 0));
            EXPECT_EQ(t.selector[0], 2);
            EXPECT_EQ(t.set[SetChip].period, 0x32);
            EXPECT_EQ(t.set[SetDefault].offset, 0);
            EXPECT_EQ(t.set[SetLimits].period, 8);
            EXPECT_EQ(t.set[SetLimits].offset, 0xFE);
            EXPECT_EQ(t.set[SetLimits].options, options);
            EXPECT_EQ(t.set[SetLimits].flags, wide ? 1 : 0);
        }
        if (!wide) {
            for (uint32_t i = 8; i < 16; ++i)
                EXPECT_EQ(memcmp(&hw.targets[i].set, &untouched.set, sizeof untouched.set), 0) << i;
        }
        // The sequencer and the mode pointer are left as found.
        EXPECT_EQ(chip.reg[RegModePointer], 0x22);
        EXPECT_EQ(chip.reg[RegHostControl] & HostPause, HostPause);
    }
}

}
