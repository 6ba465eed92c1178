#pragma once

// The start-up every SCSI driver program runs: find an adapter of the chip
// family, start the next instance, bring the adapter up and offer its disks;
// with no adapter, hand the search to the next family's program.

#include "drivers/scsi/osm/ChipInterface.h"

#include <cstdint>

// What makes one program of the family.
struct ScsiProgram {
    char const* chipTag; // in the log file's name, lower-cased
    char const* ownProgram; // started for the next instance
    char const* nextProgram; // the next chip family's; null ends the chain
    ChipProgramLayout const* layout;
    FillEntryTable fillEntryTable;
};

namespace DriverStartup {

constexpr uint32_t maxDisks = 16;
constexpr uint32_t logBytes = 0x80000;
constexpr uint32_t startPriority = 20;
constexpr uint32_t handOverWaitMs = 5000;

// The program's body; returns 0 with an adapter served (its threads go on),
// else ends the process with the instance number + 1.
uint32_t run(ScsiProgram const& program);

}
