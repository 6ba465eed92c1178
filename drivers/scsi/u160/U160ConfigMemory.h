#pragma once

// The settings a U160 adapter finds at its start: the settings block of its
// configuration EEPROM (or the module's copy of it) and the settings the
// adapter's BIOS left in the chip; and the configuration area entry 33 names.

#include "drivers/scsi/u160/U160State.h"

namespace U160 {

// The layout code of the configuration-memory word (bits 10-11).
uint32_t configLayoutCode(Hw const* hw);

// initAdapter: takes the EEPROM's settings block when one is valid (0), else
// leaves the settings of the attach (1). The module is asked first; the chip's
// memory is read at the board's address with the width found, then with the
// other width. A block whose target count differs from the chip's is not
// valid.
uint32_t readConfigMemory(AdapterBlock* a);

// Whether the adapter's BIOS left its settings in the chip (never on a chip
// found held in reset): the slot-2 form, which also gives the drive map, or
// on variants 1 and 2 the register form.
bool biosSettingsPresent(AdapterBlock* a);
// initAdapter with the BIOS's settings: each target's values from the scratch
// bytes, then the adapter's and targets' flags for a start without a reset.
void takeBiosSettings(AdapterBlock* a);

// Entry 33: the configuration area of this adapter (word offset and word
// count) after a read of the settings block at the board's address; 0, or 2
// with (0, 0) when the read fails or the layout names no area.
uint32_t configArea(AdapterBlock* a, uint32_t* offset, uint32_t* length);

}
