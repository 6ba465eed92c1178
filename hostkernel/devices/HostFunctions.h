#pragma once

// The host function table: named functions that the host offers to the system's
// libraries and drivers (looked up with Sys::info 0x20010), 31 entries in a fixed
// order. Each is a C function with the C calling convention and 32-bit words; as
// system code keeps the stack only 4-byte aligned, each realigns it on entry.

#include <cstdint>

#define KORVANE_HOST_FUNCTION __attribute__((force_align_arg_pointer))

namespace HostKernel {

constexpr uint32_t hostFunctionCount = 31;

// The address of the host function of exactly that name (same length, same bytes),
// 0 when absent or not filled yet.
uint32_t hostFunctionAddress(char const* name);

// The name of entry i of the table (null past the end).
char const* hostFunctionName(uint32_t index);

// Fills an entry that the host's display and input code provides (getMouseEvent,
// getKeyboardEvent, ddLockVideo, ddUnlockVideo); false for any other name.
bool setHostFunction(char const* name, void* address);

extern "C" {
// The stand-ins of the loader entries: they reach the host's own function sets
// (hostfs, hostlogs, hostcounters), not Linux libraries.
KORVANE_HOST_FUNCTION uint32_t hostLoadLibrary(char const* name);
KORVANE_HOST_FUNCTION void* hostGetProcAddress(uint32_t library, char const* name);
KORVANE_HOST_FUNCTION uint32_t hostFreeLibrary(uint32_t library);
KORVANE_HOST_FUNCTION void w32getDate(int32_t* year, int32_t* month, int32_t* day);
KORVANE_HOST_FUNCTION void w32getTime(int32_t* hour, int32_t* minute, int32_t* second);
}

}
