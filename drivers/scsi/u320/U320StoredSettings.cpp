#include "drivers/scsi/u320/U320StoredSettings.h"
#include "drivers/scsi/u320/U320Adapter.h"
#include "drivers/scsi/u320/U320Eeprom.h"
#include "drivers/scsi/u320/U320Identify.h"

namespace U320 {

namespace {

AdapterControlBlock* adapterBlock(ChipHandle handle)
{
    return reinterpret_cast<AdapterControlBlock*>(handle);
}

bool settingsFirst(AdapterControlBlock const& a)
{
    return a.hw.adapterFlags2 & adapterFlagSettingsFirst;
}

// The words a byte range names, when they lie inside the serial memory (the
// chip's word address has 8 bits: a range past its end would wrap onto the
// settings image at word 0).
bool wordRange(uint32_t offset, uint32_t length, void const* buffer, uint8_t* first, int32_t* count)
{
    uint32_t const word = offset / 2;
    uint32_t const words = length / 2;
    if (!buffer || word >= eepromWords || words > eepromWords - word)
        return false;
    *first = static_cast<uint8_t>(word);
    *count = static_cast<int32_t>(words);
    return true;
}

uint32_t askToWrite(AdapterControlBlock& a, uint32_t offset, void const* buffer, uint32_t length)
{
    if (!a.callbacks.WriteSettingsHook)
        return SettingsHookNotAvailable;
    return a.callbacks.WriteSettingsHook(a.context, offset, buffer, length);
}

uint32_t askToRead(AdapterControlBlock& a, void* buffer, uint32_t offset, uint32_t length)
{
    if (!a.callbacks.ReadSettingsHook)
        return SettingsHookNotAvailable;
    return a.callbacks.ReadSettingsHook(a.context, buffer, offset, length);
}

}

uint32_t settingsSize(ChipHandle handle)
{
    AdapterControlBlock& a = *adapterBlock(handle);
    if (!settingsFirst(a) && a.callbacks.SettingsSizeHook) {
        uint32_t const bytes = a.callbacks.SettingsSizeHook(a.context);
        if (bytes != 0)
            return bytes;
    }
    return (a.hw.adapterFlags & FlagMultiFunction) ? 2 * settingsBytes : settingsBytes;
}

uint32_t readSettingsRaw(ChipHandle handle, uint32_t* imageBytes, uint32_t* wordCount)
{
    AdapterControlBlock& a = *adapterBlock(handle);
    bool const multi = a.hw.adapterFlags & FlagMultiFunction;
    bool const first = multi ? a.location.function == 0 : a.location.device == rawImageDevice;
    uint8_t scratch[settingsImageBytes];
    if (readEeprom(chipOf(&a), scratch, static_cast<uint8_t>(first ? 0 : settingsSecondImage), settingsImageWords) != 0)
        return settingsRawUnavailable;
    if (multi) {
        *imageBytes = 0;
        *wordCount = 0;
        return settingsRawUnavailable;
    }
    *imageBytes = settingsImageBytes;
    *wordCount = eepromWords;
    return Accepted;
}

uint32_t writeSettings(ChipHandle handle, uint32_t offset, void const* buffer, uint32_t length)
{
    AdapterControlBlock& a = *adapterBlock(handle);
    if (!settingsFirst(a)) {
        uint32_t const answer = askToWrite(a, offset, buffer, length);
        if (answer != SettingsHookPassOn)
            return answer;
    }
    uint8_t first;
    int32_t count;
    bool const fits = wordRange(offset, length, buffer, &first, &count);
    if (fits && writeEeprom(chipOf(&a), first, count, static_cast<uint8_t const*>(buffer)) == 0)
        return Accepted;
    return settingsFirst(a) ? askToWrite(a, offset, buffer, length) : Refused;
}

uint32_t readSettings(ChipHandle handle, void* buffer, uint32_t offset, uint32_t length)
{
    AdapterControlBlock& a = *adapterBlock(handle);
    if (!settingsFirst(a) && askToRead(a, buffer, offset, length) == 0)
        return Accepted;
    uint8_t first;
    int32_t count;
    bool const fits = wordRange(offset, length, buffer, &first, &count);
    if (fits && readEeprom(chipOf(&a), static_cast<uint8_t*>(buffer), first, count) == 0)
        return Accepted;
    return settingsFirst(a) ? askToRead(a, buffer, offset, length) : Refused;
}

}
