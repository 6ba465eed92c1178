// The three-wire settings memory on its own lines: commands clocked in bit by
// bit for each of the three sizes, writing only while enabled, and a write cut
// short by chip select changing nothing.
#include "hardware/scsi/SerialEeprom.h"

#include <gtest/gtest.h>

#include <vector>

using HostKernel::SerialEeprom;
namespace Port = HostKernel::SerialEepromPort;

namespace {

constexpr uint32_t sizes[] = { SerialEeprom::smallWords, SerialEeprom::mediumWords, SerialEeprom::largeWords };

void clockBit(SerialEeprom& part, bool bit)
{
    part.pins(true, false, bit);
    part.pins(true, true, bit);
}

// Start bit, opcode and address as the part's own width takes them.
void sendCommand(SerialEeprom& part, uint32_t opcode, uint32_t address)
{
    part.pins(false, false, false);
    clockBit(part, false); // a leading zero is ignored
    clockBit(part, true);
    clockBit(part, opcode & 2);
    clockBit(part, opcode & 1);
    for (uint32_t i = part.addressBits(); i-- > 0;)
        clockBit(part, (address >> i) & 1);
}

void deselect(SerialEeprom& part)
{
    part.pins(false, false, false);
}

// The top two address bits of opcode 00 choose the operation.
uint32_t special(SerialEeprom const& part, uint32_t which)
{
    return which << (part.addressBits() - 2);
}

}

TEST(scsi_periphery_serial_eeprom, WritesTakeEffectOnlyWhileEnabledInEverySize)
{
    for (uint32_t words : sizes) {
        SCOPED_TRACE(words);
        SerialEeprom part(words);
        EXPECT_EQ(part.words(), words);
        EXPECT_EQ(part.addressBits(), words == 64 ? 6u : 8u);
        uint32_t const last = words - 1;
        Port::write(part, last, 0x1234); // disabled after power on
        EXPECT_EQ(part.word(last), 0xFFFF);
        Port::special(part, 0xC0);
        EXPECT_TRUE(part.writeEnabled());
        Port::write(part, last, 0x1234);
        Port::write(part, 0, 0xA5C3);
        EXPECT_EQ(Port::read(part, last), 0x1234);
        EXPECT_EQ(Port::read(part, 0), 0xA5C3);
        Port::special(part, 0x00);
        EXPECT_FALSE(part.writeEnabled());
        Port::write(part, 0, 0x0000);
        EXPECT_EQ(part.word(0), 0xA5C3);
    }
}

TEST(scsi_periphery_serial_eeprom, AReadGoesOnIntoTheNextWordsAndWrapsAtTheEnd)
{
    SerialEeprom part(SerialEeprom::smallWords);
    part.setWord(63, 0x8001);
    part.setWord(0, 0x7FFE);
    sendCommand(part, 2, 63);
    EXPECT_FALSE(part.dataOut()); // the dummy bit
    std::vector<uint16_t> got;
    for (int w = 0; w < 2; ++w) {
        uint16_t value = 0;
        for (int i = 0; i < 16; ++i) {
            part.pins(true, false, false);
            value = uint16_t(value << 1 | part.pins(true, true, false));
        }
        got.push_back(value);
    }
    deselect(part);
    EXPECT_EQ(got, (std::vector<uint16_t> { 0x8001, 0x7FFE }));
}

TEST(scsi_periphery_serial_eeprom, EraseWriteAllAndACutShortWrite)
{
    SerialEeprom part(SerialEeprom::mediumWords);
    Port::special(part, 0xC0);
    // Write all, then erase one word.
    sendCommand(part, 0, special(part, 1));
    for (int i = 15; i >= 0; --i)
        clockBit(part, (0x5AA5 >> i) & 1);
    deselect(part);
    EXPECT_EQ(part.word(0), 0x5AA5);
    EXPECT_EQ(part.word(127), 0x5AA5);
    sendCommand(part, 3, 7);
    deselect(part);
    EXPECT_EQ(part.word(7), 0xFFFF);
    EXPECT_EQ(part.word(8), 0x5AA5);
    // A write whose data bits stop early changes nothing.
    sendCommand(part, 1, 9);
    for (int i = 0; i < 10; ++i)
        clockBit(part, false);
    deselect(part);
    EXPECT_EQ(part.word(9), 0x5AA5);
    // Erase all.
    sendCommand(part, 0, special(part, 2));
    deselect(part);
    for (uint32_t a = 0; a < part.words(); ++a)
        ASSERT_EQ(part.word(a), 0xFFFF) << a;
}
