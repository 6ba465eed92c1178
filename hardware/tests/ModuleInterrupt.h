#pragma once

// The SCSI module's interrupt thread for the tests that drive a chip layer on
// a model: the adapter is served only once the model's line is raised, and by
// the module's own rule, as in a booted machine.
#include "drivers/scsi/osm/ChipInterface.h"
#include "drivers/scsi/osm/OsmRules.h"
#include "hardware/device/HardwareBus.h"

#include <cstdint>

namespace ModuleInterrupt {

// The interrupt line of the function in the slot of bus 0; 0 when none is there.
inline uint32_t lineOf(HostKernel::HardwareBus& bus, uint32_t slot)
{
    HostKernel::PciFunctionEntry entry;
    for (uint32_t i = 0; i < bus.functionCount(); ++i)
        if (bus.functionEntry(i, entry) && entry.bus == 0 && entry.device == slot)
            return entry.interruptLine;
    return 0;
}

// Waits up to waitMs for the line; true when it was raised and the layer's
// handler ran.
inline bool serve(HostKernel::HardwareBus& bus, uint32_t line, ChipEntryTable const& entries, ChipHandle adapter,
                  ChipProgramLayout const& layout, uint32_t waitMs)
{
    return bus.waitInterrupt(line, waitMs) && OsmRules::serveInterrupt(entries, adapter, layout.pollsInterrupt);
}

}
