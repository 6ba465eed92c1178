#pragma once

// Entries 32-35: the adapter's stored settings, through the module's settings
// callbacks or the adapter's own serial memory.

#include "drivers/scsi/u320/U320Layer.h"

#include <cstdint>

namespace U320 {

// adapterFlags2: the serial memory is asked before the module.
constexpr uint16_t adapterFlagSettingsFirst = 0x0020;
// What the module's settings callbacks answer when they hold nothing.
enum : uint32_t { SettingsHookNotAvailable = 1, SettingsHookPassOn = 3 };
// readSettingsRaw's result when the image cannot be given.
constexpr uint32_t settingsRawUnavailable = 2;
constexpr uint32_t settingsImageBytes = 2 * settingsImageWords;
constexpr uint32_t settingsBytes = 2 * eepromWords;
// 0x4000 of adapterFlags: the image's place goes by PCI function, and twice the
// memory is reported.
constexpr uint32_t rawImageDevice = 4; // without it, the device of the first image

uint32_t settingsSize(ChipHandle adapter);
uint32_t readSettingsRaw(ChipHandle adapter, uint32_t* imageBytes, uint32_t* wordCount);
uint32_t writeSettings(ChipHandle adapter, uint32_t offset, void const* buffer, uint32_t length);
uint32_t readSettings(ChipHandle adapter, void* buffer, uint32_t offset, uint32_t length);

}
