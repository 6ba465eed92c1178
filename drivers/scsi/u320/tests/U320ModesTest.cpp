#include "drivers/scsi/u320/U320Modes.h"
#include "drivers/scsi/u320/U320Chains.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Messages.h"
#include "drivers/scsi/u320/U320Transfer.h"
#include "drivers/scsi/u320/tests/U320FakeChip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace U320;
using namespace U320::Testing;

namespace {

uint32_t field(ModeRecord const& record, uint32_t offset, uint32_t width)
{
    uint8_t const* bytes = reinterpret_cast<uint8_t const*>(&record);
    uint32_t value = 0;
    for (uint32_t i = width; i-- > 0;)
        value = value << 8 | bytes[offset + i];
    return value;
}

uint32_t address(void const* p)
{
    return uint32_t(uintptr_t(p));
}

TEST(U320Modes, RecordHeaders)
{
    struct Case {
        uint32_t offset;
        uint32_t width;
        uint32_t early;
        uint32_t late;
    };
    Case const cases[] = {
        { 0x00, 4, 0, 0 },         { 0x04, 4, 64, 64 },         { 0x08, 4, 8, 8 },       { 0x0C, 4, 16, 16 },
        { 0x10, 4, 4, 4 },         { 0x14, 4, 0, 0 },           { 0x18, 4, 24, 24 },     { 0x1C, 4, 72, 48 },
        { 0x20, 4, 12, 12 },       { 0x24, 2, 0x04DC, 0x0394 }, { 0x26, 2, 0, 0 },       { 0x28, 4, 0x1000, 0x1000 },
        { 0x2C, 2, 0x1BF, 0x1BF }, { 0x2E, 2, 0x100, 0x100 },   { 0x30, 2, 20, 20 },     { 0x36, 2, 0x176, 0x176 },
        { 0x38, 2, 0x17E, 0x17E }, { 0x3A, 2, 0x115, 0x115 },   { 0x3C, 2, 0xFC, 0xFC }, { 0x3E, 2, 0xF8, 0xF8 },
        { 0x40, 2, 0x100, 0x100 }, { 0x42, 2, 0xFF, 0xFF },     { 0x44, 2, 0xFE, 0xFE }, { 0x46, 2, 0x148, 0x150 },
        { 0x48, 2, 0x150, 0x15A }, { 0x4A, 2, 0x151, 0x15B },   { 0x4C, 1, 6, 15 },      { 0x4D, 1, 0, 0 },
        { 0x4E, 1, 16, 16 },       { 0x4F, 1, 0, 0 },           { 0x50, 2, 0, 0 },       { 0x52, 2, 0x158, 0x158 },
        { 0x54, 1, 2, 2 },         { 0x55, 1, 0, 0 },           { 0xFE, 2, 0, 0 },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(field(modeRecordEarly, c.offset, c.width), c.early) << std::hex << c.offset;
        EXPECT_EQ(field(modeRecordLate, c.offset, c.width), c.late) << std::hex << c.offset;
    }
    // Each record names its own stub: the placeholder text with the mode's digit.
    struct {
        ModeRecord const& record;
        LoaderStub const& stub;
        char const* text;
    } const stubs[] = { { modeRecordEarly, loaderStubEarly, "U320 loader stub m0\n" },
                        { modeRecordLate, loaderStubLate, "U320 loader stub m2\n" } };
    for (auto const& s : stubs) {
        EXPECT_EQ(field(s.record, 0x32, 4), address(s.stub.bytes));
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(s.stub.bytes), loaderStubBytes), s.text);
    }
}

TEST(U320Modes, ModeListAndBinding)
{
    ModeRecord const* expected[modeSlots] = { &modeRecordEarly, nullptr, &modeRecordLate, nullptr, nullptr };
    for (uint8_t i = 0; i < modeSlots; ++i) {
        HwContext hw = {};
        hw.modeIndex = i;
        hw.modeRecord = &modeRecordLate;
        bindModeRecord(&hw);
        EXPECT_EQ(hw.modeRecord, expected[i]) << +i;
    }
}

// Slots of both records: empty, or one of the layer's routines.
TEST(U320Modes, routineSlots)
{
    bool empty[routineSlots] = {};
    for (uint32_t k : { 34, 37, 41 })
        empty[k] = true;
    for (ModeRecord const* record : { &modeRecordEarly, &modeRecordLate }) {
        for (uint32_t k = 0; k < routineSlots; ++k) {
            uint32_t const slot = field(*record, modeRecordHeaderBytes + 4 * k, 4);
            EXPECT_EQ(slot == 0, empty[k]) << k;
        }
        ModeRoutines const& r = record->routines;
        EXPECT_EQ(r.sizeControlBlocks, &sizeControlBlocks);
        EXPECT_EQ(r.setBreakpoint, &setBreakpoint);
        EXPECT_EQ(r.clearBreakpoint, &clearBreakpoint);
        EXPECT_EQ(r.setTransferSettings, &setTransferSettings);
        EXPECT_EQ(r.limitTransfer, &limitTransfer);
        EXPECT_EQ(r.abortActiveRequest, &abortActiveRequest);
        EXPECT_EQ(r.requeueAtFront, &requeueAtFront);
        EXPECT_EQ(r.markQueuedForNegotiation, &markQueuedForNegotiation);
        EXPECT_EQ(r.markHostChainForNegotiation, &markHostChainForNegotiation);
        EXPECT_EQ(r.targetLinkOffset(), 0);
        EXPECT_EQ(r.queueLinkOffset(), 0x14);
        ASSERT_NE(r.extraInitialization, nullptr);
    }
    EXPECT_NE(modeRecordEarly.routines.loadModeProgram, modeRecordLate.routines.loadModeProgram);
}

// Each mode loads its own embedded image through its own stub.
TEST(U320Modes, LoadModeProgram)
{
    struct Case {
        uint16_t deviceId;
        uint8_t revision;
        uint8_t const* image;
        uint32_t bytes;
        LoaderStub const& stub;
        uint32_t chunks;
    };
    Case const cases[] = {
        { 0x8000, 3, programImageEarly, programBytesEarly, loaderStubEarly, 18 },
        { 0x8010, 0x10, programImageLate, programBytesLate, loaderStubLate, 1 },
    };
    for (Case const& c : cases) {
        Load load(c.deviceId, c.revision, 512, 0);
        SequencerMode mode;
        ASSERT_TRUE(modeForAdapter(uint32_t(c.deviceId) << 16 | 0x9005, c.revision, &mode));
        load.hw.modeIndex = mode;
        bindModeRecord(&load.hw);
        EXPECT_EQ(loadModeProgram(load.chipOf()), 0);
        EXPECT_EQ(load.chip.chunkAt.size(), c.chunks);
        EXPECT_EQ(memcmp(load.chip.program, c.image, c.bytes), 0);
        EXPECT_EQ(memcmp(load.chip.program + load.chip.stubAt, c.stub.bytes, loaderStubBytes), 0);
    }
}

TEST(U320Modes, RestartAtProgramStart)
{
    Load load(0x8010, 0x10, 16, 0);
    load.hw.modeIndex = ModeLate;
    bindModeRecord(&load.hw);
    load.chip.reg[RegProgramCounterLow] = 0x12;
    load.chip.reg[RegProgramCounterHigh] = 0x03;
    load.hw.adapterFlags2 = 0xFFFF;
    restartAtProgramStart(load.chipOf());
    EXPECT_EQ(load.chip.reg[RegProgramCounterLow], 0);
    EXPECT_EQ(load.chip.reg[RegProgramCounterHigh], 0);
    EXPECT_EQ(load.hw.adapterFlags2, 0xBFFE);
}

}
