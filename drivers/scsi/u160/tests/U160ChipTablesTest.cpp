// The tables the layer and the chip model both read from U160Chip.h, checked
// against the chip's documented tables typed in here as plain numbers: the
// six modes' constants and register maps, the command-block layouts with
// their queue links and abort fields, and the registers the abort routines
// name in decimal.
#include "drivers/scsi/u160/U160Modes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace U160;

namespace {

constexpr uint8_t modes[6] = { 0, 3, 4, 5, 6, 7 };
constexpr uint8_t none = 0xFF;

// The register map: 23 entries, one column per mode (0, 3, 4, 5, 6, 7).
constexpr uint8_t registerMap[23][6] = {
    { 0xDF, 0x20, 0xDF, 0x70, 0xDF, 0x70 }, { 0xA0, 0xA8, 0xB0, 0xB8, 0xB0, 0xB8 },
    { 0x33, 0x55, 0x35, 0x38, 0x35, 0x38 }, { 0x33, 0x55, 0x35, 0x38, 0x9C, 0x9C },
    { 0x35, 0x57, 0x3D, 0x3A, 0x3D, 0x3A }, { 0x34, 0x56, 0x3C, 0x39, 0x3C, 0x39 },
    { 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, { 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF },
    { 0x3C, 0x00, 0x20, 0xFF, 0x20, 0xFF }, { 0x3A, 0x58, 0xF4, 0xF4, 0xF4, 0xF4 },
    { 0x3B, 0x59, 0xF6, 0xF6, 0xF6, 0xF6 }, { 0x44, 0x40, 0x3A, 0x28, 0x3A, 0x28 },
    { 0x4E, 0x48, 0x28, 0x29, 0x28, 0x29 }, { 0x70, 0xFF, 0x38, 0xFF, 0x38, 0xFF },
    { 0x4C, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF }, { 0x4D, 0x5B, 0x34, 0x35, 0x34, 0x35 },
    { 0x5E, 0xFF, 0x36, 0xFF, 0x36, 0xFF }, { 0x78, 0x5C, 0xFA, 0xFA, 0xFA, 0xFA },
    { 0x76, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, { 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF },
    { 0x79, 0x5E, 0xFF, 0xFF, 0xFF, 0xFF }, { 0xFF, 0xFF, 0x4A, 0x49, 0x4D, 0x4C },
    { 0xFF, 0xFF, 0xFF, 0xFF, 0x4A, 0x49 },
};

TEST(U160ChipTables, ModeConstantsAndRegisterMaps)
{
    struct Constants {
        uint32_t blockBytes, programBytes, resume, delay, idle, rejectResume;
        uint8_t queueSetting;
    } const constants[6] = {
        { 64, 1996, 8, 0x10, 0, 0x3F0, 2 }, { 32, 1796, 8, 0x10, 0, 0x298, 1 }, { 64, 2196, 8, 0x10, 0, 0xFF, 2 },
        { 64, 2272, 8, 0x10, 0, 0xFF, 1 },  { 64, 1920, 8, 0x10, 0, 0xFF, 2 },  { 64, 2176, 8, 0x10, 0, 0xFF, 1 },
    };
    static_assert(sizeof(ModeRegisters) == 23, "one byte per register-map entry, in the entries' order");
    for (uint32_t m = 0; m < 6; ++m) {
        SCOPED_TRACE(int(modes[m]));
        ModeTable const* table = modeTableOf(modes[m]);
        ASSERT_NE(table, nullptr);
        Constants const& c = constants[m];
        EXPECT_EQ(table->modeFlags, 0);
        EXPECT_EQ(table->commandBlockSize, c.blockBytes);
        EXPECT_EQ(commandBlockBytesByMode[modes[m]], c.blockBytes);
        EXPECT_EQ(programBytesByMode[modes[m]], c.programBytes);
        EXPECT_EQ(table->resumeAddress, c.resume);
        EXPECT_EQ(table->delayWord, c.delay);
        EXPECT_EQ(table->idleAddress, c.idle);
        EXPECT_EQ(table->rejectResumeAddress, c.rejectResume);
        EXPECT_EQ(table->defaultQueueSetting, c.queueSetting);
        uint8_t shared[23];
        uint8_t layer[23];
        std::memcpy(shared, &modeRegisterTable[modes[m]], sizeof shared);
        std::memcpy(layer, &table->registerMap, sizeof layer);
        for (uint32_t e = 0; e < 23; ++e) {
            EXPECT_EQ(shared[e], registerMap[e][m]) << "entry " << e;
            EXPECT_EQ(layer[e], registerMap[e][m]) << "entry " << e;
        }
    }
    EXPECT_EQ(modeTableOf(1), nullptr);
    EXPECT_EQ(modeTableOf(2), nullptr);
}

// Byte offsets of each command-block layout (columns: mode 0, mode 3, modes 5
// and 7, modes 4 and 6), then the queue and abort fields per mode.
TEST(U160ChipTables, CommandBlockFields)
{
    struct Layout {
        uint8_t layoutOf[2]; // the modes that use it
        uint8_t cdb, control, target, unit, lengthByte, cdbLength, dataFlags, scatterList, firstAddress, firstLength,
            tagMessage, nextSlot, nextSlotAddress, cleared;
    } const layouts[4] = {
        { { 0, 0 }, 0, 12, 13, 39, 14, none, 15, 16, 24, 28, none, 38, 40, 35 },
        { { 3, 3 }, 8, 1, 2, 31, 3, none, none, 4, 20, 24, none, 28, none, 0 },
        { { 5, 7 }, 24, 13, 12, none, none, 14, 15, 16, 0, 4, 38, 11, none, 38 },
        { { 4, 6 }, 16, 2, 1, none, none, 6, 7, 8, 40, 44, 0, 5, 32, 28 },
    };
    for (Layout const& l : layouts)
        for (uint8_t mode : l.layoutOf) {
            SCOPED_TRACE(int(mode));
            CommandBlockLayout const& b = commandBlockLayouts[mode];
            EXPECT_EQ(b.cdb, l.cdb);
            EXPECT_EQ(b.control, l.control);
            EXPECT_EQ(b.target, l.target);
            EXPECT_EQ(b.unit, l.unit);
            EXPECT_EQ(b.lengthByte, l.lengthByte);
            EXPECT_EQ(b.cdbLength, l.cdbLength);
            EXPECT_EQ(b.dataFlags, l.dataFlags);
            EXPECT_EQ(b.scatterList, l.scatterList);
            EXPECT_EQ(b.firstAddress, l.firstAddress);
            EXPECT_EQ(b.firstLength, l.firstLength);
            EXPECT_EQ(b.tagMessage, l.tagMessage);
            EXPECT_EQ(b.nextSlot, l.nextSlot);
            EXPECT_EQ(b.nextSlotAddress, l.nextSlotAddress);
            EXPECT_EQ(b.cleared, l.cleared);
        }

    // Queue link, link address, abort mark (byte and bit), and the abort
    // message's flag byte (|= 8), zero byte and message byte.
    struct Abort {
        uint8_t mode, next, link, mark, markBit, flag, zero, message;
    } const aborts[6] = {
        { 0, 38, 40, 35, 0x08, 12, 15, 16 },   { 3, 28, none, 0, 0x08, 1, 4, 5 }, { 4, 5, 32, 0, 0x10, 0, 8, 9 },
        { 5, 11, none, 38, 0x10, 38, 16, 17 }, { 6, 5, 32, 0, 0x10, 0, 8, 9 },    { 7, 11, none, 38, 0x10, 38, 16, 17 },
    };
    EXPECT_EQ(blockSendMessage, 8);
    for (Abort const& a : aborts) {
        SCOPED_TRACE(int(a.mode));
        CommandBlockLayout const& b = commandBlockLayouts[a.mode];
        EXPECT_EQ(b.nextSlot, a.next);
        EXPECT_EQ(b.nextSlotAddress, a.link);
        EXPECT_EQ(b.mark, a.mark);
        EXPECT_EQ(b.markBit, a.markBit);
        EXPECT_EQ(b.messageFlag, a.flag);
        EXPECT_EQ(b.messageZero, a.zero);
        EXPECT_EQ(b.message, a.message);
    }
}

// The registers the abort and withdrawal routines name, in decimal: the
// request on the bus and the one being selected, the even modes' selection
// queue (head, tail) and finished list, the slot window's base, and the
// fetch's status, slot and address.
TEST(U160ChipTables, AbortRegisters)
{
    struct Registers {
        uint8_t mode, active, selecting, selectionHead, finishedHead;
    } const cases[6] = {
        { 0, 53, 52, 94, 112 },    { 3, 87, 86, none, none }, { 4, 61, 60, 54, 56 },
        { 5, 58, 57, none, none }, { 6, 61, 60, 54, 56 },     { 7, 58, 57, none, none },
    };
    for (Registers const& c : cases) {
        SCOPED_TRACE(int(c.mode));
        ModeRegisters const& r = modeRegisterTable[c.mode];
        EXPECT_EQ(r.activeSlot, c.active);
        EXPECT_EQ(r.selectingSlot, c.selecting);
        EXPECT_EQ(r.selectionHead, c.selectionHead);
        EXPECT_EQ(r.finishedHead, c.finishedHead);
    }
    EXPECT_EQ(RegSlotSelect, 144);
    EXPECT_EQ(RegSlotWindow, 160);
    EXPECT_EQ(regFetchStatus, 238);
    EXPECT_EQ(regFetchSlot, 241);
    EXPECT_EQ(regFetchAddress, 224);
    EXPECT_EQ(regBlockAreaOdd, 32);
    EXPECT_EQ(regMarkedBlocks7, 77);
    EXPECT_EQ(FetchRunning, 0x10);
    EXPECT_EQ(FetchEnded, 0x40);
    EXPECT_EQ(FetchWaiting, 0x1C);
}

}
