#pragma once

// Faults a modelled SCSI chip can meet on its bus instead of running a command
// block cleanly. Only tests inject them (through a model's protected hooks):
// nothing in a machine file reaches them.

#include <cstdint>

namespace HostKernel {

enum class BusFault : uint8_t { none, selectionTimeout, parityError, busFree, busReset, sequencerCode };

struct BusInjection {
    BusFault fault = BusFault::none;
    uint8_t code = 0; // of BusFault::sequencerCode
    // The command runs first (its data moves), and the fault comes in place of
    // its end. A selection time-out always comes first.
    bool afterCommand = false;
};

}
