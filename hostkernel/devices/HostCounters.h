#pragma once

// The host's counters that the benchmarks read (HostCall::Counters): the bytes of
// transfer data that the CPU copied, by the host's drive and message code and, through
// the countCopies function, by the system's own.

#include "hostkernel/devices/HostFunctions.h"

#include <cstdint>

namespace HostKernel {

void countCopiedBytes(uint64_t bytes);
uint64_t copiedBytes();

extern "C" {
KORVANE_HOST_FUNCTION void hostCountCopies(uint32_t bytes);
KORVANE_HOST_FUNCTION uint64_t hostCopiesCounted();
}

// The function of the hostcounters set of that name, null when it has none.
void* hostCountersFunction(char const* name);

}
