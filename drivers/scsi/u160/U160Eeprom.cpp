#include "drivers/scsi/u160/U160Eeprom.h"
#include "drivers/scsi/chiplayer/SerialEeprom.h"
#include "drivers/scsi/u160/U160Sequencer.h"

namespace U160 {

using namespace ChipLayer;

namespace {

enum : uint32_t { Done = 0, Failed = 1 };
constexpr uint32_t wordsNarrow = 64;
constexpr uint32_t wordsWide = 128;
constexpr uint32_t wordsLarge = 256;
constexpr uint32_t eepromSizeShift = 8; // in the configuration-memory word
constexpr uint8_t eepromSizeCodeWide = 2; // from here on 8-bit addresses

// The memory's word count from the address width and size code.
uint32_t wordsOf(Hw* hw)
{
    if (hw->configAddressWidth == EepromWidth6)
        return wordsNarrow;
    if (hw->configAddressWidth != EepromWidth8)
        return 0;
    if (hw->variantIndex == Variant0)
        return wordsWide;
    return (hw->eepromSizeCode & 3) == eepromSizeCode256 ? wordsLarge : wordsWide;
}

// Variant 0: the chip-select bit reads back when an EEPROM is fitted.
bool fitted(Hw* hw)
{
    if (hw->variantIndex != Variant0)
        return true;
    hw->write(RegBoardControl, EepromSelect);
    bool const present = hw->read(RegBoardControl) & EepromSelect;
    hw->write(RegBoardControl, 0);
    return present;
}

bool inRange(Hw* hw, uint32_t first, uint32_t count)
{
    uint32_t const words = wordsOf(hw);
    return count <= words && first <= words - count;
}

EepromPort portOf(Hw* hw)
{
    return EepromPort { hw->registerAccess, RegBoardControl, pollMax };
}

// Holds the access request until ready; false when it never came.
bool acquire(Hw* hw, EepromPort& port)
{
    if (!fitted(hw))
        return false;
    port.write(EepromRequest);
    return port.waitFor(EepromReady);
}

// Runs the on-chip command and waits while busy, 5 microseconds apart.
bool onChip(Hw* hw, uint8_t command, uint32_t polls)
{
    hw->write(RegEepromCommand, command);
    for (PollLimit limit(polls); limit.another();) {
        if (!(hw->read(RegEepromCommand) & EepromOnChipBusy))
            return true;
        delayFiveMicroseconds(hw);
    }
    return false;
}

// The chip-select bit of 0x1E stays clear while the interface works.
struct OnChipSession {
    Hw* hw;
    uint8_t control = 0;
    bool pausedHere;
    uint8_t board;

    explicit OnChipSession(Hw* h)
        : hw(h)
        , pausedHere(pauseIfRunning(h, &control))
        , board(h->read(RegBoardControl))
    {
        if (board & EepromSelect)
            hw->write(RegBoardControl, uint8_t(board & ~EepromSelect));
        hw->write(RegEepromData, 0);
        hw->write(RegEepromDataHigh, 0);
    }
    ~OnChipSession()
    {
        if (board & EepromSelect)
            hw->write(RegBoardControl, board);
        restoreRunState(hw, pausedHere, control);
    }
};

}

void chooseEepromWidth(Hw* hw)
{
    hw->eepromSizeCode = hw->variantIndex == Variant2 ? eepromSizeCode256
                                                      : uint8_t(hw->configMemoryWord >> eepromSizeShift & 3);
    hw->configAddressWidth = hw->eepromSizeCode >= eepromSizeCodeWide ? EepromWidth8 : EepromWidth6;
}

uint32_t eepromWordCount(Hw* hw)
{
    uint8_t control = 0;
    bool const pausedHere = pauseIfRunning(hw, &control);
    uint32_t const words = fitted(hw) ? wordsOf(hw) : 0;
    restoreRunState(hw, pausedHere, control);
    return words;
}

uint32_t readEepromWords(Hw* hw, uint16_t* buffer, uint32_t first, uint32_t count)
{
    if (hw->variantIndex == Variant2)
        return readEepromOnChip(hw, buffer, first, count);
    if (!inRange(hw, first, count))
        return Failed;
    uint8_t control = 0;
    bool const pausedHere = pauseIfRunning(hw, &control);
    EepromPort port = portOf(hw);
    bool ok = acquire(hw, port);
    for (uint32_t i = 0; ok && i < count; ++i) {
        buffer[i] = eepromReadWord(port, first + i, hw->configAddressWidth);
        ok = !port.failed;
    }
    hw->write(RegBoardControl, 0);
    restoreRunState(hw, pausedHere, control);
    return ok ? Done : Failed;
}

uint32_t writeEepromWords(Hw* hw, uint32_t first, uint32_t count, uint16_t const* buffer)
{
    if (hw->variantIndex == Variant2)
        return writeEepromOnChip(hw, first, count, buffer);
    if (!inRange(hw, first, count))
        return Failed;
    uint8_t control = 0;
    bool const pausedHere = pauseIfRunning(hw, &control);
    EepromPort port = portOf(hw);
    uint8_t const width = hw->configAddressWidth;
    bool ok = acquire(hw, port);
    if (ok) {
        eepromSendBits(port, eepromFrame(EepromCommand::WriteEnable, 0, width));
        port.write(EepromRequest);
        for (uint32_t i = 0; !port.failed && i < count; ++i) {
            eepromEraseWord(port, first + i, width);
            eepromWriteWord(port, first + i, buffer[i], width);
        }
        eepromSendBits(port, eepromFrame(EepromCommand::WriteDisable, 0, width));
        ok = !port.failed;
    }
    hw->write(RegBoardControl, 0);
    restoreRunState(hw, pausedHere, control);
    return ok ? Done : Failed;
}

uint32_t readEepromOnChip(Hw* hw, uint16_t* buffer, uint32_t first, uint32_t count)
{
    if (!inRange(hw, first, count))
        return Failed;
    OnChipSession session(hw);
    for (uint32_t i = 0; i < count; ++i) {
        hw->write(RegEepromAddress, uint8_t(first + i));
        if (!onChip(hw, EepromOnChipRead, eepromOnChipReadPolls))
            return Failed;
        buffer[i] = uint16_t(hw->read(RegEepromData) | hw->read(RegEepromDataHigh) << 8);
    }
    return Done;
}

uint32_t writeEepromOnChip(Hw* hw, uint32_t first, uint32_t count, uint16_t const* buffer)
{
    if (!inRange(hw, first, count))
        return Failed;
    OnChipSession session(hw);
    hw->write(RegEepromAddress, EepromOnChipEnableAddress);
    if (!onChip(hw, EepromOnChipControl, eepromOnChipWritePolls))
        return Failed;
    for (uint32_t i = 0; i < count; ++i) {
        hw->write(RegEepromData, uint8_t(buffer[i]));
        hw->write(RegEepromDataHigh, uint8_t(buffer[i] >> 8));
        hw->write(RegEepromAddress, uint8_t(first + i));
        if (!onChip(hw, EepromOnChipWrite, eepromOnChipWritePolls))
            return Failed;
    }
    hw->write(RegEepromAddress, 0);
    return onChip(hw, EepromOnChipControl, eepromOnChipWritePolls) ? Done : Failed;
}

}
