#pragma once

#include "runtime/KernelInterface.h"
#include "runtime/OscoreApi.h"

// The first thing a process does with the table its entry point received: stores
// the table, probes the processor, sets up the heap and the reference lock.
OSCORE_API bool runtimeStart(KernelTable const* table);
