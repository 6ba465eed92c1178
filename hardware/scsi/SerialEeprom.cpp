/*
 * Plays a serial EEPROM at the level of its lines, and drives such a part bit by bit from the
 * host's side. Each call of pins gives the line levels; a rising clock edge while selected moves
 * one bit through a state machine that gathers opcode and address, then streams words out or
 * collects data. Writes and erases are only noted at first and reach the words when select falls.
 * The port functions change the part through pins alone, so write enable holds for them too.
 */
#include "hardware/scsi/SerialEeprom.h"

namespace HostKernel {

namespace {

constexpr uint32_t wordBits = 16;
constexpr uint16_t erased = 0xFFFF;
enum : uint8_t { opSpecial = 0, opWrite = 1, opRead = 2, opErase = 3 };
// Opcode 00: the address's two top bits.
enum : uint8_t { specialDisable = 0, specialWriteAll = 1, specialEraseAll = 2, specialEnable = 3 };

uint32_t addressBitsFor(uint32_t words)
{
    // A part of 128 words still takes 8 address bits; decode wraps the address, so 0x85 reaches
    // word 5.
    return words == SerialEeprom::smallWords ? 6 : 8;
}

}

SerialEeprom::SerialEeprom(uint32_t words)
    : m_words(words == smallWords || words == mediumWords ? words : uint32_t(largeWords), erased)
    , m_addressBits(addressBitsFor(uint32_t(m_words.size())))
{
}

bool SerialEeprom::pins(bool select, bool clock, bool dataIn)
{
    if (!select) {
        if (m_select)
            finishSelect();
        m_select = false;
        // The clock level is followed while deselected too, so a clock already high when select
        // rises is not taken for an edge.
        m_clock = clock;
        m_dataOut = true;
        return m_dataOut;
    }
    if (!m_select) {
        m_select = true;
        m_state = State::idle;
        m_dataOut = true; // ready
    }
    if (clock && !m_clock)
        rising(dataIn);
    m_clock = clock;
    return m_dataOut;
}

void SerialEeprom::rising(bool dataIn)
{
    switch (m_state) {
    case State::idle:
        // Leading zeros wait for the start bit.
        if (dataIn) {
            m_state = State::command;
            m_shift = 0;
            m_count = 0;
        }
        return;
    case State::command:
        m_shift = m_shift << 1 | (dataIn ? 1 : 0);
        // The last address bit is decoded on its own edge, so a read shows its dummy 0 before the
        // next clock.
        if (++m_count == 2 + m_addressBits)
            decode();
        return;
    case State::reading:
        // The word's bits, most significant first; the next word follows.
        m_dataOut = (m_data >> (wordBits - 1 - m_count)) & 1;
        if (++m_count == wordBits) {
            // Past the last word a running read goes on at word 0, with no dummy bit between
            // words.
            m_address = (m_address + 1) % words();
            m_data = m_words[m_address];
            m_count = 0;
        }
        return;
    case State::data:
        m_data = uint16_t(m_data << 1 | (dataIn ? 1 : 0));
        if (++m_count == wordBits)
            m_state = State::done;
        return;
    case State::done:
        // Further clocks are ignored, so a write keeps its first 16 data bits.
        return;
    }
}

void SerialEeprom::decode()
{
    // With 8 address bits, the 10 shifted bits 0x205 give opcode 2 and address 5.
    m_opcode = uint8_t(m_shift >> m_addressBits);
    m_address = (m_shift & ((1u << m_addressBits) - 1)) % words();
    m_count = 0;
    m_data = 0;
    m_pending = Pending::none;
    m_state = State::done;
    switch (m_opcode) {
    case opRead:
        m_data = m_words[m_address];
        m_dataOut = false; // the dummy bit
        m_state = State::reading;
        return;
    case opWrite:
        m_pending = Pending::write;
        m_state = State::data;
        return;
    case opErase:
        m_pending = Pending::erase;
        return;
    default:
        break;
    }
    switch ((m_shift >> (m_addressBits - 2)) & 3) {
    case specialEnable:
        m_writeEnabled = true;
        return;
    case specialDisable:
        m_writeEnabled = false;
        return;
    case specialEraseAll:
        m_pending = Pending::eraseAll;
        return;
    case specialWriteAll:
        m_pending = Pending::writeAll;
        m_state = State::data;
        return;
    }
}

void SerialEeprom::finishSelect()
{
    // A write needs all its data bits; nothing is written without enable.
    if (m_writeEnabled && !(m_state == State::data && m_pending != Pending::none)) {
        switch (m_pending) {
        case Pending::write:
            m_words[m_address] = m_data;
            break;
        case Pending::erase:
            m_words[m_address] = erased;
            break;
        case Pending::writeAll:
            for (uint16_t& w : m_words)
                w = m_data;
            break;
        case Pending::eraseAll:
            for (uint16_t& w : m_words)
                w = erased;
            break;
        case Pending::none:
            break;
        }
    }
    // Cleared in every case, so a command cut short before decode finds nothing pending at the
    // next fall of select.
    m_pending = Pending::none;
    m_state = State::idle;
}

namespace SerialEepromPort {

namespace {

void clockBit(SerialEeprom& part, bool bit)
{
    part.pins(true, false, bit);
    part.pins(true, true, bit);
}

void command(SerialEeprom& part, uint8_t opcode, uint32_t address)
{
    // Select goes low first so that the part waits for a start bit, whatever state it was left in.
    part.pins(false, false, false);
    clockBit(part, true);
    clockBit(part, opcode & 2);
    clockBit(part, opcode & 1);
    for (uint32_t i = part.addressBits(); i-- > 0;)
        clockBit(part, (address >> i) & 1);
}

void end(SerialEeprom& part)
{
    part.pins(true, false, false);
    part.pins(false, false, false);
}

}

uint16_t read(SerialEeprom& part, uint32_t address)
{
    command(part, opRead, address);
    uint16_t value = 0;
    for (uint32_t i = 0; i < wordBits; ++i) {
        part.pins(true, false, false);
        // The rising edge itself puts out the next bit, so the value returned by that call is the
        // one to keep.
        value = uint16_t(value << 1 | (part.pins(true, true, false) ? 1 : 0));
    }
    end(part);
    return value;
}

void write(SerialEeprom& part, uint32_t address, uint16_t value)
{
    command(part, opWrite, address);
    for (uint32_t i = wordBits; i-- > 0;)
        clockBit(part, (value >> i) & 1);
    end(part);
}

// For 64 words 0xC0 becomes 0x30, whose top two of six bits are still 11: enable writing.
void special(SerialEeprom& part, uint32_t address)
{
    // The chip gives an 8-bit address; a smaller part takes its top bits.
    command(part, opSpecial, address >> (8 - part.addressBits()));
    end(part);
}

}

}
