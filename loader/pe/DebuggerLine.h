#pragma once

// The line that tells gdb where a loaded image lies:
// "add-symbol-file NAME -o OFFSET", OFFSET being the load address minus the
// image's preferred base as a signed hexadecimal number ("0x1f000", "-0x2000").

#include <cstdint>

// Longest image name that is written whole; longer names are cut.
constexpr uint32_t debuggerLineNameMaximum = 63;
// Room for the line with its terminating zero.
constexpr uint32_t debuggerLineCapacity = 16 + debuggerLineNameMaximum + 4 + 11 + 1;

// Writes the zero-terminated line into line (debuggerLineCapacity bytes);
// answers its length.
uint32_t debuggerLine(char* line, char const* name, uint32_t loadAddress, uint32_t imageBase);
