#pragma once

#include "drivers/scsi/osm/ChipInterface.h"

// The entry table of the U160 chip layer. No adapter is supported yet: its
// list of ids is empty, so the program hands the search on.
void u160FillEntryTable(ChipEntryTable* buffer, uint32_t bytes);
