#pragma once

// The six sequencer modes of the U160 layer: one `ModeTable` per mode with its
// program image, the binding of the variant and mode tables to the hardware
// state, the choice of the final mode, and the mode's memory categories.

#include "drivers/scsi/chiplayer/SequencerProgram.h"
#include "drivers/scsi/u160/U160Variants.h"

namespace U160 {

extern ModeTable const mode0Table;
extern ModeTable const mode3Table;
extern ModeTable const mode4Table;
extern ModeTable const mode5Table;
extern ModeTable const mode6Table;
extern ModeTable const mode7Table;
// Indexed by `modeIndex`; places 1 and 2 are empty.
extern ModeTable const* const modeTables[ModeListSize];

// The program images, made by the build.
extern uint8_t const programImageMode0[programBytesByMode[Mode0]];
extern uint8_t const programImageMode3[programBytesByMode[Mode3]];
extern uint8_t const programImageMode4[programBytesByMode[Mode4]];
extern uint8_t const programImageMode5[programBytesByMode[Mode5]];
extern uint8_t const programImageMode6[programBytesByMode[Mode6]];
extern uint8_t const programImageMode7[programBytesByMode[Mode7]];

// The program memory's registers for the shared loader.
constexpr ChipLayer::SequencerPorts programPorts = { RegSequencerControl,    RegSequencerProgram,
                                                     RegSequencerAddressLow, RegSequencerAddressHigh,
                                                     SequencerLoad,          SequencerLoadRelease };

// The table of a mode, null for an index outside the list or an empty place.
ModeTable const* modeTableOf(uint8_t mode);
VariantTable const* variantTableOf(uint8_t variant);

// Stores `variantTable` from `variantIndex`; false (and null) when the index
// names no variant.
bool bindVariantTable(Hw* hw);
// Stores `variantTable` and `modeTable`; false when either index names none.
bool bindTables(Hw* hw);

// True when the device configuration word has the variant's mode feature bit;
// pauses the sequencer for the read when it runs and leaves it as found.
bool hasControlBlockSlots(Hw* hw);
// The final mode of the adapter's PCI id: binds the variant table, then picks
// the first mode of the variant's pair when the feature bit is set.
Mode chooseMode(Hw* hw);

// Fills memory categories 0 to 3 of `table` for `mode` and n command blocks;
// category 3 keeps its size. Nothing for a mode without a table.
void defineMemoryCategories(uint8_t mode, uint8_t n, MemoryRequirement* table);
// Takes the ring, command-block and slot-table memory and fits the command-block
// count to the area: 0, or 1 when fewer than commandBlocksMin fit.
uint32_t bindMemoryCategories(Hw* hw, MemoryRequirement const* table);

}
