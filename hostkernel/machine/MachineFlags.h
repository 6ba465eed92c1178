#pragma once

// The flags the machine reports: the boot flags the host was started with and the
// soft-reset flag.

#include <cstdint>

namespace HostKernel {

// The soft-reset flag: set by the close of the display window, read and cleared
// by the programs.
bool w32RequestSoftReset();
uint32_t takeSoftReset();

void setBootFlags(uint32_t flags);
uint32_t bootFlags();

}
