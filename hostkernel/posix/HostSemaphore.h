#pragma once

// Counting semaphores (maximum count 0x7FFFFFFF) behind 32-bit handles. A handle
// stays usable by waiters that already hold the semaphore when it is closed.

#include <cstdint>

namespace HostKernel {

constexpr uint32_t hostSemaphoreMaximum = 0x7FFFFFFF;

// A new semaphore's handle, 0 when it cannot be made (also for an initial count
// above the maximum).
uint32_t hostSemCreate(uint32_t initialCount);
bool hostSemClose(uint32_t handle);
// Releases by one; false for an unknown handle or at the maximum count.
bool hostSemSignal(uint32_t handle);
// True when taken within the time (0xFFFFFFFF: no time-out); false on time-out or
// for an unknown handle.
bool hostSemWait(uint32_t handle, uint32_t milliseconds);
// Number of live semaphores.
uint32_t hostSemCount();

}
