#include "drivers/scsi/chiplayer/SerialEeprom.h"
#include "drivers/common/Deadline.h"

namespace ChipLayer {

namespace {

enum : uint32_t {
    OpRead = 0x2,
    OpWrite = 0x1,
    OpErase = 0x3,
    EnableNarrow = 0x30, // 8 bits: 00 11xxxx
    EnableWide = 0xC0, // 10 bits: 00 11xxxxxx
};

constexpr uint8_t selectHeld = EepromRequest | EepromSelect; // chip select on, clock low

}

EepromFrame eepromFrame(EepromCommand command, uint32_t address, uint8_t width)
{
    uint32_t const addressBits = width == EepromWidth8 ? 8 : 6;
    uint32_t const bits = addressBits + 2;
    uint32_t const a = address & ((1u << addressBits) - 1);
    switch (command) {
    case EepromCommand::Read:
        return { OpRead << addressBits | a, bits };
    case EepromCommand::Write:
        return { OpWrite << addressBits | a, bits };
    case EepromCommand::Erase:
        return { OpErase << addressBits | a, bits };
    case EepromCommand::WriteEnable:
        return { width == EepromWidth8 ? uint32_t(EnableWide) : uint32_t(EnableNarrow), bits };
    case EepromCommand::WriteDisable:
        return { 0, bits };
    }
    return { 0, bits };
}

bool EepromPort::waitFor(uint8_t bit)
{
    for (PollLimit limit(pollMax); limit.another();)
        if (read() & bit)
            return true;
    failed = true;
    return false;
}

void eepromStep(EepromPort& port, uint8_t value)
{
    for (uint32_t i = 0; i < 3 && !port.failed; ++i)
        if (port.waitFor(EepromReady))
            port.write(value);
}

void eepromWriteAndStep(EepromPort& port, uint8_t value)
{
    port.write(value);
    eepromStep(port, value);
}

void eepromSendBits(EepromPort& port, EepromFrame frame)
{
    constexpr uint8_t start = EepromRequest | EepromSelect | EepromDataOut;
    eepromWriteAndStep(port, start);
    eepromWriteAndStep(port, start | EepromClock);
    eepromWriteAndStep(port, start);
    for (uint32_t bit = frame.bits; bit-- > 0 && !port.failed;) {
        uint8_t const d = frame.value >> bit & 1 ? EepromDataOut : 0;
        eepromWriteAndStep(port, selectHeld | d);
        eepromWriteAndStep(port, selectHeld | EepromClock | d);
    }
    eepromWriteAndStep(port, selectHeld);
}

uint16_t eepromReadWord(EepromPort& port, uint32_t address, uint8_t width)
{
    eepromSendBits(port, eepromFrame(EepromCommand::Read, address, width));
    uint16_t word = 0;
    for (uint32_t i = 0; i < eepromWordBits && !port.failed; ++i) {
        eepromWriteAndStep(port, selectHeld | EepromClock);
        port.write(selectHeld);
        word = uint16_t(word << 1 | (port.read() & EepromDataIn));
        eepromStep(port, selectHeld);
    }
    eepromWriteAndStep(port, EepromRequest);
    return word;
}

namespace {

// Chip select off starts the programming cycle; on again, the memory shows
// data in once it is done.
void programmingCycle(EepromPort& port)
{
    eepromWriteAndStep(port, selectHeld);
    eepromWriteAndStep(port, EepromRequest);
    eepromWriteAndStep(port, selectHeld);
    if (!port.failed)
        port.waitFor(EepromDataIn);
    eepromWriteAndStep(port, EepromRequest);
}

}

void eepromWriteWord(EepromPort& port, uint32_t address, uint16_t data, uint8_t width)
{
    eepromSendBits(port, eepromFrame(EepromCommand::Write, address, width));
    for (uint32_t bit = eepromWordBits; bit-- > 0 && !port.failed;) {
        uint8_t const d = data >> bit & 1 ? EepromDataOut : 0;
        eepromWriteAndStep(port, selectHeld | d);
        eepromWriteAndStep(port, selectHeld | EepromClock | d);
    }
    programmingCycle(port);
}

void eepromEraseWord(EepromPort& port, uint32_t address, uint8_t width)
{
    eepromSendBits(port, eepromFrame(EepromCommand::Erase, address, width));
    eepromWriteAndStep(port, EepromRequest);
    eepromWriteAndStep(port, selectHeld);
    if (!port.failed)
        port.waitFor(EepromDataIn);
    eepromWriteAndStep(port, EepromRequest);
}

}
