#pragma once

// A chip layer over the virtio SCSI controller (legacy interface), for tests
// only: it lets the SCSI driver module run against QEMU's SCSI disks.

#include "drivers/scsi/osm/ChipInterface.h"

namespace VirtioChip {

// The program this layer is built into has the wide layout of the contract.
inline constexpr ChipProgramLayout const& programLayout = u320Layout;

// Copies the layer's entry table into the module's zero-filled buffer.
void fillEntryTable(ChipEntryTable* buffer, uint32_t bytes);

}
