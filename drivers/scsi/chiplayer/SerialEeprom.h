#pragma once

// The serial configuration memory (16-bit words, three-wire commands) that the
// chip layers drive pin by pin through one control register: the command
// frames and the clocked steps of a read and a write.

#include "drivers/scsi/chiplayer/ChipBlocks.h"
#include "platform/scsi/SerialEepromPins.h"

namespace ChipLayer {

// Bits of the control register.
using namespace ScsiBoard;

// Address widths: 6-bit (64 words) or 8-bit word addresses.
enum EepromWidth : uint8_t { EepromWidth6 = 0, EepromWidth8 = 1 };
enum class EepromCommand : uint8_t { Read, Write, Erase, WriteEnable, WriteDisable };
constexpr uint32_t eepromWordBits = 16;

struct EepromFrame {
    uint32_t value;
    uint32_t bits;
};
// The frame after the start bit, most significant bit first.
EepromFrame eepromFrame(EepromCommand command, uint32_t address, uint8_t width);

// The control register of one adapter; `failed` sticks once a wait ran out.
struct EepromPort {
    RegisterAccess const* access;
    uint32_t reg;
    uint32_t pollMax;
    bool failed = false;

    uint8_t read() const { return access->read(reg); }
    void write(uint8_t v) const { access->write(reg, v); }
    bool waitFor(uint8_t bit);
};

// Three times: wait for ready, then write the value.
void eepromStep(EepromPort& port, uint8_t value);
// Writes the value, then steps with it.
void eepromWriteAndStep(EepromPort& port, uint8_t value);
// The start bit, then the frame.
void eepromSendBits(EepromPort& port, EepromFrame frame);
uint16_t eepromReadWord(EepromPort& port, uint32_t address, uint8_t width);
// Writes one word that was erased before; waits for the programming cycle.
void eepromWriteWord(EepromPort& port, uint32_t address, uint16_t data, uint8_t width);
// Erases one word and waits for the cycle.
void eepromEraseWord(EepromPort& port, uint32_t address, uint8_t width);

}
