#pragma once

#include "drivers/scsi/osm/ChipInterface.h"

// The U320 chip layer's entry table. No adapter is supported yet: its list of
// ids is empty, so the program hands the search on.
void u320FillEntryTable(ChipEntryTable* buffer, uint32_t bytes);
