#pragma once

// Text of the boot test programs, through the kernel's debug output (which the
// host writes to its log).

#include <cstdint>

namespace BootOutput {

void text(char const* line);
void number(uint32_t value); // hexadecimal
// One check: "ok NAME" or "FAILED NAME" on a line of its own, and counted.
void check(bool passed, char const* name);
// The closing line "N passed, N failed" (decimal).
void summary();
uint32_t failures();

}
