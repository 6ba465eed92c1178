#pragma once

// What the module does for the chip layer: the callbacks through which it maps
// and reaches registers, configuration space and bus addresses, and waits. The
// process serves one adapter, so their state is the process's.

#include "drivers/scsi/osm/ChipInterface.h"
#include "drivers/scsi/osm/OsmRules.h"

#include <cstdint>

class SCSIController;

namespace OsmServices {

// Fills the callbacks of a table of `bytes` bytes (the shorter table ends
// before the delay).
void fillCallbacks(OsmCallbacks* table, uint32_t bytes);

// The map of the memory given to the chip layer.
OsmRules::DmaMemoryMap& dmaMap();

// The adapter whose I/O block the completion routine and events reach.
void setAdapter(SCSIController* controller);

// The completion routine stored in the I/O block.
uint32_t completion(IoBlock* block);

// Unmaps the range mapped last (when the adapter object goes).
void unmapLast();

}
