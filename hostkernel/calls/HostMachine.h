#pragma once

// The host machine: the KernelTable the programs call through, set up once with
// the kernel lock, the monitor thread and the host's signal handlers.

#include "runtime/KernelInterface.h"

namespace HostKernel {

// Creates the kernel lock and the monitor's wake-up semaphore, fills the table and
// starts the monitor thread; once. False when something cannot be made.
bool hostInitMachine();
KernelTable const* hostKernelTable();

}
