#pragma once

// The adapter's serial settings memory (word reads and writes through the
// chip's word registers), the control-block page 0xFF an earlier owner leaves
// behind, and the adoption of the transfer settings a BIOS negotiated.

#include "drivers/scsi/u320/U320Sequencer.h"

#include <cstdint>

namespace U320 {

// Waits of 5 microseconds for the settings memory to finish one word.
constexpr uint32_t eepromReadWaits = 2000;
constexpr uint32_t eepromWriteWaits = 5000;
constexpr uint32_t eepromWaitMicroseconds = 5;

// Words move as two bytes each, low byte first (word i at bytes 2i, 2i + 1).
// 0: all words moved; 1: at least one timed out (the others are still tried;
// a word that timed out is left as it was in out).
uint32_t readEepromWords(Chip const& chip, uint8_t* out, uint8_t firstWord, int32_t count);
uint32_t writeEepromWords(Chip const& chip, uint8_t const* data, uint8_t firstWord, int32_t count);
uint32_t readEeprom(Chip const& chip, uint8_t* out, uint8_t firstWord, int32_t count);
uint32_t writeEeprom(Chip const& chip, uint8_t firstWord, int32_t count, uint8_t const* data);
// 1 when the 32 words are neither all 0x0000 nor all 0xFFFF and word 31 is
// the 16-bit sum of words 0-30.
uint8_t eepromImageValid(uint16_t const words[settingsImageWords]);
constexpr uint32_t eepromWordCount()
{
    return eepromWords;
}

// What an earlier owner left in page 0xFF.
enum BiosKind : uint32_t { BiosKindNone = 0, BiosKindFirst = 1, BiosKindSecond = 2, BiosKindOther = 3 };
constexpr uint32_t biosPageBytes = controlBlockPageBytes;
// "BIOS" (1 with byte 5 bit 0, else 2) or "OPTR" (3); 0 otherwise or when the
// adapter skips the page. Sets or clears the BIOS-data state bit.
uint32_t detectBiosData(Chip const& chip);
// 1 when page 0xFF starts with "HOST".
uint32_t detectHostData(Chip const& chip);
// 1 and out filled with the page byte 44 names, when page 0xFF carries a
// known tag and names one; else 0 and out untouched.
uint32_t readBiosRecord(Chip const& chip, uint8_t out[biosPageBytes]);
// Takes the BIOS's transfer settings for the 16 targets.
void adoptBiosSettings(Chip const& chip);

}
