#pragma once

#include "drivers/scsi/osm/ChipInterface.h"

// The entry tables of the U160 and 78xx chip layers. No adapter is supported
// yet: their lists of ids are empty, so the programs hand the search on.
void u160FillEntryTable(ChipEntryTable* buffer, uint32_t bytes);
void chip78xxFillEntryTable(ChipEntryTable* buffer, uint32_t bytes);
