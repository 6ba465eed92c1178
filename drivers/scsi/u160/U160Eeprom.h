#pragma once

// The adapter's configuration EEPROM: its size, and words read and written,
// pin by pin on variants 0 and 1, through the on-chip interface on variant 2.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// The EEPROM's size code (configuration-memory word bits 8-9; variant 2 always
// 3) and the address width it gives: 2 or 3 take 8-bit addresses.
void chooseEepromWidth(Hw* hw);
// 64, 128 or 256 words; 0 when no EEPROM answers.
uint32_t eepromWordCount(Hw* hw);
// 0 done, 1 failed (no EEPROM, a wait ran out, or words beyond the memory).
uint32_t readEepromWords(Hw* hw, uint16_t* buffer, uint32_t first, uint32_t count);
uint32_t writeEepromWords(Hw* hw, uint32_t first, uint32_t count, uint16_t const* buffer);
uint32_t readEepromOnChip(Hw* hw, uint16_t* buffer, uint32_t first, uint32_t count);
uint32_t writeEepromOnChip(Hw* hw, uint32_t first, uint32_t count, uint16_t const* buffer);

}
