#include "drivers/scsi/u320/U320Eeprom.h"
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Control.h"
#include "drivers/scsi/u320/U320Identify.h"
#include "drivers/scsi/u320/U320Requests.h"
#include "drivers/scsi/u320/U320Start.h"

namespace U320 {

namespace {

constexpr uint32_t tagBytes = 4;
constexpr uint8_t tagBios[tagBytes] = { 'B', 'I', 'O', 'S' };
constexpr uint8_t tagOptr[tagBytes] = { 'O', 'P', 'T', 'R' };
constexpr uint8_t tagHost[tagBytes] = { 'H', 'O', 'S', 'T' };
constexpr uint32_t biosKindByte = 5;
constexpr uint8_t biosKindBit = 0x01;
constexpr uint32_t recordPageByte = 44;
constexpr uint8_t recordNone = 0xFF;
constexpr uint32_t setBios = 4;
constexpr uint8_t selectorAdopted = 1;
constexpr uint16_t flag2SkipBiosPage = Flag2Uninitialized;
constexpr uint16_t flag2BiosAdopted = Flag2KeepTransferTable;

// Waits for the settings memory: true when it finished within `waits`.
bool eepromReady(Chip const& chip, uint32_t waits)
{
    for (PollLimit limit(waits);;) {
        if (!(read8(chip, RegEepromControl) & EepromBusy))
            return true;
        if (!limit.another())
            return false;
        delayUs(chip, eepromWaitMicroseconds);
    }
}

bool eepromCommand(Chip const& chip, uint8_t command, uint8_t address, uint32_t waits)
{
    write8(chip, RegEepromAddress, address);
    write8(chip, RegEepromControl, command);
    return eepromReady(chip, waits);
}

bool tagIs(uint8_t const* page, uint8_t const (&tag)[tagBytes])
{
    for (uint32_t i = 0; i < tagBytes; ++i)
        if (page[i] != tag[i])
            return false;
    return true;
}

// Runs `look` with page 0xFF selected, under pause in mode 0x33 (the page
// window's); the page registers, the mode and host control are put back.
template <typename Look> void onTagPage(Chip const& chip, Look look)
{
    PausedMode paused(chip, ModeConfig);
    uint8_t const low = read8(chip, RegPageLow);
    uint8_t const high = read8(chip, RegPageHigh);
    write8(chip, RegPageLow, static_cast<uint8_t>(tagPage));
    write8(chip, RegPageHigh, 0);
    look();
    write8(chip, RegPageLow, low);
    write8(chip, RegPageHigh, high);
}

uint8_t pageByte(Chip const& chip, uint32_t offset)
{
    return read8(chip, RegPageBytes + offset);
}

// Compares the selected page's tag byte by byte, stopping at the first
// mismatch.
bool pageTagIs(Chip const& chip, uint8_t const (&tag)[tagBytes])
{
    for (uint32_t i = 0; i < tagBytes; ++i)
        if (pageByte(chip, i) != tag[i])
            return false;
    return true;
}

TransferSettings chipSettings(Chip const& chip, uint8_t target)
{
    uint8_t bytes[4];
    readChipTransferSettings(chip, target, bytes);
    return { bytes[0], bytes[1], bytes[2], bytes[3] };
}

}

uint32_t readEepromWords(Chip const& chip, uint8_t* out, uint8_t firstWord, int32_t count)
{
    PausedMode paused(chip, ModeConfig);
    uint32_t failed = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!eepromCommand(chip, EepromRead, static_cast<uint8_t>(firstWord + i), eepromReadWaits)) {
            failed = 1;
            continue;
        }
        out[2 * i] = read8(chip, RegEepromDataLow);
        out[2 * i + 1] = read8(chip, RegEepromDataHigh);
    }
    return failed;
}

uint32_t writeEepromWords(Chip const& chip, uint8_t const* data, uint8_t firstWord, int32_t count)
{
    PausedMode paused(chip, ModeConfig);
    uint32_t failed = 0;
    if (eepromCommand(chip, EepromSpecial, EepromEnableAddress, eepromWriteWaits)) {
        for (int32_t i = 0; i < count; ++i) {
            write8(chip, RegEepromDataLow, data[2 * i]);
            write8(chip, RegEepromDataHigh, data[2 * i + 1]);
            if (!eepromCommand(chip, EepromWrite, static_cast<uint8_t>(firstWord + i), eepromWriteWaits))
                failed = 1;
        }
    } else {
        failed = 1;
    }
    // The memory is left write-protected, also after a failure.
    if (!eepromCommand(chip, EepromSpecial, EepromDisableAddress, eepromWriteWaits))
        failed = 1;
    return failed;
}

uint32_t readEeprom(Chip const& chip, uint8_t* out, uint8_t firstWord, int32_t count)
{
    return readEepromWords(chip, out, firstWord, count) != 0 ? 1 : 0;
}

uint32_t writeEeprom(Chip const& chip, uint8_t firstWord, int32_t count, uint8_t const* data)
{
    return writeEepromWords(chip, data, firstWord, count) != 0 ? 1 : 0;
}

uint8_t eepromImageValid(uint16_t const words[settingsImageWords])
{
    bool allZero = true;
    bool allOnes = true;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < settingsImageWords; ++i) {
        allZero = allZero && words[i] == 0x0000;
        allOnes = allOnes && words[i] == 0xFFFF;
        if (i < settingsChecksumWord)
            sum = static_cast<uint16_t>(sum + words[i]);
    }
    return !allZero && !allOnes && sum == words[settingsChecksumWord] ? 1 : 0;
}

uint32_t detectBiosData(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    if (hw.adapterFlags2 & flag2SkipBiosPage)
        return BiosKindNone;
    uint32_t kind = BiosKindNone;
    onTagPage(chip, [&] {
        if (pageTagIs(chip, tagBios))
            kind = (pageByte(chip, biosKindByte) & biosKindBit) ? BiosKindFirst : BiosKindSecond;
        else if (pageTagIs(chip, tagOptr))
            kind = BiosKindOther;
    });
    if (kind != BiosKindNone)
        hw.stateFlags |= StateBiosData;
    else
        hw.stateFlags &= ~StateBiosData;
    return kind;
}

uint32_t detectHostData(Chip const& chip)
{
    if (chip.hw->adapterFlags2 & flag2SkipBiosPage)
        return 0;
    uint32_t found = 0;
    onTagPage(chip, [&] { found = pageTagIs(chip, tagHost) ? 1 : 0; });
    return found;
}

uint32_t readBiosRecord(Chip const& chip, uint8_t out[biosPageBytes])
{
    PausedMode paused(chip, ModeConfig);
    uint8_t const low = read8(chip, RegPageLow);
    uint8_t const high = read8(chip, RegPageHigh);
    write8(chip, RegPageLow, static_cast<uint8_t>(tagPage));
    write8(chip, RegPageHigh, 0);
    uint8_t const record = pageByte(chip, recordPageByte);
    uint8_t tag[tagBytes];
    for (uint32_t i = 0; i < tagBytes; ++i)
        tag[i] = pageByte(chip, i);
    uint32_t found = 0;
    if ((tagIs(tag, tagOptr) || tagIs(tag, tagBios) || tagIs(tag, tagHost)) && record != recordNone) {
        write8(chip, RegPageLow, record);
        write8(chip, RegPageHigh, 0);
        for (uint32_t i = 0; i < biosPageBytes; ++i)
            out[i] = pageByte(chip, i);
        found = 1;
    }
    write8(chip, RegPageLow, low);
    write8(chip, RegPageHigh, high);
    return found;
}

void adoptBiosSettings(Chip const& chip)
{
    HwContext& hw = *chip.hw;
    uint32_t const kind = detectBiosData(chip);
    if (kind == BiosKindFirst || detectHostData(chip) == 1) {
        for (uint8_t t = 0; t < targetsMax; ++t) {
            TargetSettings& s = hw.targets[t];
            s.set[setBios] = chipSettings(chip, t);
            s.set[SetChip] = s.set[setBios];
            s.set[SetNegotiated] = s.set[setBios];
            s.set[SetDefault] = s.set[setBios];
            s.flags &= ~TargetFlagUninitialized;
            s.selector[2] = selectorAdopted;
        }
        hw.adapterFlags2 |= flag2BiosAdopted;
        hw.adapterFlags &= ~FlagResetAtStart;
    } else if (kind == BiosKindSecond) {
        for (uint8_t t = 0; t < targetsMax; ++t) {
            TargetSettings& s = hw.targets[t];
            s.set[SetNegotiated] = chipSettings(chip, t);
            s.set[SetDefault] = chipSettings(chip, t);
            s.selector[2] = selectorAdopted;
        }
    }
}

}
