#pragma once

// A three-wire serial EEPROM of 16-bit words (64, 128 or 256 of them) as a
// chip's settings memory: chip select, clock, data in and data out. A command
// is a start bit, two opcode bits and the address (6 bits for 64 words, else
// 8), most significant bit first, each taken on a rising clock edge:
//   10 a  read: a dummy 0, then the word's 16 bits (and the next words while
//         the clock goes on);
//   01 a  write the 16 data bits that follow, when writing is enabled;
//   11 a  erase the word to 0xFFFF, when writing is enabled;
//   00 11xxxx enable writing, 00 00xxxx disable it, 00 10xxxx erase all,
//   00 01xxxx write all with the 16 data bits that follow.
// A write or erase takes place when chip select falls; the part is ready at
// once and shows it with data out high while selected. Writing starts
// disabled, as after power on.

#include <cstdint>
#include <vector>

namespace HostKernel {

class SerialEeprom {
public:
    enum : uint32_t { smallWords = 64, mediumWords = 128, largeWords = 256 };
    // words: 64, 128 or 256 (anything else takes 256); every word starts
    // erased (0xFFFF).
    explicit SerialEeprom(uint32_t words = largeWords);

    // The lines as the host sets them; returns data out.
    bool pins(bool select, bool clock, bool dataIn);
    bool dataOut() const { return m_dataOut; }

    uint32_t words() const { return uint32_t(m_words.size()); }
    uint32_t addressBits() const { return m_addressBits; }
    bool writeEnabled() const { return m_writeEnabled; }
    // Direct access for the machine's set-up and its tests (no enable needed).
    uint16_t word(uint32_t address) const { return m_words[address % m_words.size()]; }
    void setWord(uint32_t address, uint16_t value) { m_words[address % m_words.size()] = value; }

private:
    enum class State { idle, command, reading, data, done };
    void rising(bool dataIn);
    void decode();
    void finishSelect();

    std::vector<uint16_t> m_words;
    uint32_t m_addressBits;
    bool m_select = false;
    bool m_clock = false;
    bool m_dataOut = true;
    bool m_writeEnabled = false;
    State m_state = State::idle;
    uint32_t m_shift = 0; // command bits after the start bit
    uint32_t m_count = 0;
    uint8_t m_opcode = 0;
    uint32_t m_address = 0;
    uint16_t m_data = 0;
    enum class Pending { none, write, erase, writeAll, eraseAll } m_pending = Pending::none;
};

// A chip's EEPROM controller driving the part's lines: one word operation
// each, bit by bit.
namespace SerialEepromPort {
uint16_t read(SerialEeprom& part, uint32_t address);
void write(SerialEeprom& part, uint32_t address, uint16_t value);
// The operation of opcode 00: the address's top two bits choose it.
void special(SerialEeprom& part, uint32_t address);
}

}
