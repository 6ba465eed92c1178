#pragma once

// The host function table: named functions the host offers to the system's drivers
// (looked up with Sys::info 0x20010). It holds no functions yet.

#include <cstdint>

namespace HostKernel {

// The address of the host function of exactly that name, 0 when absent.
uint32_t hostFunctionAddress(char const* name);

}
