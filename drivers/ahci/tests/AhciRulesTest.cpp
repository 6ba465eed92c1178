// The AHCI service's rules that need no hardware, as tables.
#include "drivers/ahci/AhciRules.h"
#include "drivers/ata/AtaDefs.h"
#include "drivers/ata/AtaRules.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Builds the register image from LBA and count with the shared ATA rules, adds command and device,
// and returns the FIS made from it.
std::vector<uint8_t> fisOf(uint8_t command, uint32_t lba, uint32_t count, bool lba48, uint8_t deviceBase)
{
    uint8_t regs[AtaReg::count16] = {};
    if (lba48)
        AtaRules::fillRegisters48(regs, lba, count);
    else
        AtaRules::fillRegisters28(regs, lba, count);
    regs[AtaReg::command] = command;
    // The same merge as in AhciProtocol::run: for LBA 0x0ABCDEF1 the low nibble is 0xA, and with
    // base 0xE0 the device byte becomes 0xEA.
    regs[AtaReg::device] = uint8_t((regs[AtaReg::device] & AtaSelect::lowNibble) | deviceBase);
    // The filler 0xEE makes a byte that commandFis forgets to clear differ from the expected zero.
    std::vector<uint8_t> fis(AhciLayout::fisBytes, 0xEE);
    AhciRules::commandFis(regs, fis.data());
    return fis;
}

}

// All 20 bytes are compared, so the reserved ones are checked as well. In the third case count
// 0x1234 is split into 0x34 in byte 12 and 0x12 in byte 13.
TEST(AhciRules, CommandFisCarriesTheRegisterImage)
{
    struct Case {
        uint8_t command;
        uint32_t lba;
        uint32_t count;
        bool lba48;
        std::vector<uint8_t> fis;
    };
    Case const cases[] = {
        // 28-bit: LBA bits 24-27 in the device nibble; 256 blocks as count 0.
        { 0xC8, 0x0ABCDEF1, 256, false, { 0x27, 0x80, 0xC8, 0, 0xF1, 0xDE, 0xBC, 0xEA, 0, 0,
                                          0,    0,    0,    0, 0,    0,    0,    0,    0, 0 } },
        { 0x20, 5, 17, false, { 0x27, 0x80, 0x20, 0, 5, 0, 0, 0xE0, 0, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0 } },
        // 48-bit: LBA bits 24-31 in byte 8, the count's high byte in 13; 65536 as 0.
        { 0x25, 0x12345678, 0x1234, true, { 0x27, 0x80, 0x25, 0,    0x78, 0x56, 0x34, 0xE0, 0x12, 0,
                                            0,    0,    0x34, 0x12, 0,    0,    0,    0,    0,    0 } },
        { 0x35, 0xFFFFFFFF, 0x10000, true, { 0x27, 0x80, 0x35, 0, 0xFF, 0xFF, 0xFF, 0xE0, 0xFF, 0,
                                             0,    0,    0,    0, 0,    0,    0,    0,    0,    0 } },
    };
    for (Case const& c : cases)
        EXPECT_EQ(fisOf(c.command, c.lba, c.count, c.lba48, 0xE0), c.fis) << std::hex << int(c.command);
}

TEST(AhciRules, DeviceToHostFisFillsTheTaskFileImage)
{
    // The LBA and count bytes all differ, so two swapped fields cannot cancel out. Byte 11 has no
    // counterpart in the task file image and stays 0.
    uint8_t fis[AhciLayout::fisBytes] = { 0x34, 0, 0x51, 0x04, 1, 2, 3, 0xE0, 4, 5, 6, 0, 7, 8 };
    uint8_t regs[AtaReg::count16] = {};
    ASSERT_TRUE(AhciRules::taskFileFromFis(fis, regs));
    EXPECT_EQ(regs[AtaReg::status], 0x51);
    EXPECT_EQ(regs[AtaReg::error], 0x04);
    EXPECT_EQ((std::vector<uint8_t> { regs[3], regs[4], regs[5], regs[6] }), (std::vector<uint8_t> { 1, 2, 3, 0xE0 }));
    EXPECT_EQ((std::vector<uint8_t> { regs[11], regs[12], regs[13] }), (std::vector<uint8_t> { 4, 5, 6 }));
    EXPECT_EQ(regs[AtaReg::count], 7);
    EXPECT_EQ(regs[AtaReg::countHigh], 8);
    // With another type byte the same contents must be refused, and the fresh image must keep its
    // zero status.
    fis[0] = 0;
    uint8_t untouched[AtaReg::count16] = {};
    EXPECT_FALSE(AhciRules::taskFileFromFis(fis, untouched));
    EXPECT_EQ(untouched[AtaReg::status], 0);
}

// 0x900000 bytes split into 4, 4 and 1 MiB. The length fields are therefore 0x3FFFFF twice and
// 0xFFFFF once, the last with bit 31 added for the interrupt, which gives 0x800FFFFF.
TEST(AhciRules, PrdTableCoversTheTransferInFourMegabytePieces)
{
    struct Case {
        uint32_t bytes;
        uint32_t maxEntries;
        std::vector<uint32_t> dword3; // of each entry
    };
    Case const cases[] = {
        { 0, 8, {} },
        { 512, 8, { 0x800001FF } },
        { 0x20000, 8, { 0x8001FFFF } },
        { 0x400000, 8, { 0x803FFFFF } },
        { 0x900000, 8, { 0x3FFFFF, 0x3FFFFF, 0x800FFFFF } },
        { 0x900000, 2, {} }, // does not fit: nothing to issue
    };
    for (Case const& c : cases) {
        // Room for eight entries of four dwords, the largest maxEntries used below. The filler
        // shows that the zero in dword 1 was really written.
        std::vector<uint32_t> table(4 * 8, 0xDEADBEEF);
        uint32_t const n = AhciRules::fillPrdTable(0x200000, c.bytes, table.data(), c.maxEntries);
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < n; ++i) {
            // Every entry before the last is full, so the start addresses lie exactly 0x400000
            // apart.
            EXPECT_EQ(table[4 * i], 0x200000 + i * 0x400000);
            EXPECT_EQ(table[4 * i + 1], 0u);
            got.push_back(table[4 * i + 3]);
        }
        EXPECT_EQ(got, c.dword3) << c.bytes;
    }
    // The upper half is the descriptor count, the 5 is the FIS length in dwords and 0x40 marks a
    // write. A command without data has a count of 0.
    EXPECT_EQ(AhciRules::headerWord0(1, false), 0x00010005u);
    EXPECT_EQ(AhciRules::headerWord0(1, true), 0x00010045u);
    EXPECT_EQ(AhciRules::headerWord0(0, false), 0x00000005u);
}

// The window size first becomes a number of slots, which then bounds the list. 0x1100 bytes are
// the smallest window that reaches port 31: 0x1000 behind the first 0x100, or 32 blocks of 0x80. A
// window of 0x100 ends where the port blocks begin and holds none.
TEST(AhciRules, PortListHasNoGapsAndStaysInsideTheWindow)
{
    struct Case {
        uint32_t barBytes;
        uint32_t pi;
        uint32_t portCount;
        std::vector<uint8_t> ports;
    };
    Case const cases[] = {
        { 0x2000, 0x0000000A, 32, { 1, 3 } }, // AHCI010 is port 1, AHCI020 port 3
        { 0x2000, 0x000000AA, 32, { 1, 3, 5, 7 } }, // port 7 is the fourth: AHCI130 for instance 1
        { 0x400, 0xFFFFFFFF, 32, { 0, 1, 2, 3, 4, 5 } }, // a 1 KiB window holds 6 ports
        { 0x1100, 0x80000001, 32, { 0, 31 } },
        { 0x2000, 0x000000FF, 4, { 0, 1, 2, 3 } }, // no more than CAP.NP + 1
        { 0x100, 0xFFFFFFFF, 32, {} },
    };
    for (Case const& c : cases) {
        // Sized for the longest list portList can write. The array starts uninitialised, so only
        // the first n numbers may be read.
        uint8_t numbers[ahciMaxPorts];
        uint32_t const n = AhciRules::portList(c.pi, AhciRules::portSlots(c.barBytes), c.portCount, numbers);
        EXPECT_EQ(std::vector<uint8_t>(numbers, numbers + n), c.ports) << std::hex << c.pi;
    }
    EXPECT_EQ(AhciRules::portSlots(0x2000), 32u);
    EXPECT_EQ(AhciRules::portSlots(0x400), 6u);
}

// An interrupt flag alone does not end a command: with the slot still set, a received FIS leaves
// it pending. An error flag decides the other way even when the slot has cleared, as the last case
// shows.
TEST(AhciRules, CommandEndsWhenItsSlotClearsWithoutError)
{
    struct Case {
        uint32_t ci;
        uint32_t is;
        AhciRules::Completion expected;
    };
    Case const cases[] = {
        { 1, 0, AhciRules::Completion::pending },
        { 1, AhciPxIs::d2hRegister, AhciRules::Completion::pending },
        // Done without the descriptor-processed bit, which QEMU never sets.
        { 0, AhciPxIs::d2hRegister, AhciRules::Completion::done },
        { 0, AhciPxIs::pioSetup, AhciRules::Completion::done },
        { 0, 0, AhciRules::Completion::done },
        // A task-file error leaves the slot issued: failed at once.
        { 1, AhciPxIs::taskFileError | AhciPxIs::d2hRegister, AhciRules::Completion::failed },
        { 0, AhciPxIs::interfaceFatal, AhciRules::Completion::failed },
    };
    for (Case const& c : cases)
        EXPECT_EQ(AhciRules::completion(c.ci, c.is), c.expected) << c.ci << " " << std::hex << c.is;
}

// The values 0x113 and 0x111 differ only in the detection field, and the ATAPI bit means nothing
// without a link. The adapter list is matched exactly: neighbouring device numbers of the same
// vendor do not qualify, nor does another vendor.
TEST(AhciRules, DeviceTypeAndAdapterQuirk)
{
    EXPECT_EQ(AhciRules::deviceType(0x113, 0), AhciDeviceType::ata);
    EXPECT_EQ(AhciRules::deviceType(0x113, AhciCmd::atapi), AhciDeviceType::atapi);
    EXPECT_EQ(AhciRules::deviceType(0x111, 0), AhciDeviceType::none);
    EXPECT_EQ(AhciRules::deviceType(0, AhciCmd::atapi), AhciDeviceType::none);
    EXPECT_TRUE(AhciRules::needsReset(0x197B, 0x2363));
    EXPECT_TRUE(AhciRules::needsReset(0x197B, 0x2360));
    EXPECT_FALSE(AhciRules::needsReset(0x197B, 0x2362));
    EXPECT_FALSE(AhciRules::needsReset(0x197B, 0x2364));
    EXPECT_FALSE(AhciRules::needsReset(0x8086, 0x2922));
}

TEST(AhciRules, OptionRule)
{
    EXPECT_EQ(AhciRules::initialOptions(false), 0x101u);
    // The argument adds bit 0x400 and leaves the rest of the starting value alone.
    EXPECT_EQ(AhciRules::initialOptions(true), 0x501u);
    // A DMA drive with look-ahead, write cache and multiple PIO.
    uint32_t const mask = AhciRules::initialMask | 0x2 | 0x4 | 0x8 | 0x200;
    // The mask comes to 0x30E, so bit 0 is the one option here that a client cannot clear. Asking
    // for 0x002 therefore gives 0x003: bit 1 from the request and bit 0 from the old options.
    uint32_t const options = 0x30F;
    struct Case {
        uint32_t wanted;
        uint32_t expected;
    };
    Case const cases[] = {
        { 0, 0x001 }, // bit 0 stays, bits 1-3, 8 and 9 go
        { 0xFFFFFFFF, 0x30F }, // nothing outside the mask appears
        { 0x100, 0x101 },
        { 0x002, 0x003 },
    };
    for (Case const& c : cases)
        EXPECT_EQ(AtaRules::applyOptions(options, mask, c.wanted), c.expected) << std::hex << c.wanted;
    // Only 0x100 may change here, so a request to clear everything takes 0x501 to 0x401.
    EXPECT_EQ(AtaRules::applyOptions(0x501, AhciRules::initialMask, 0), 0x401u) << "the CompactFlash bit is kept";
}
