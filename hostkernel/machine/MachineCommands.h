#pragma once

// The machine's answers: the KernelTable's machineCommand and machineQuery entries,
// the tick and the end of the host.

#include <cstdint>

namespace HostKernel {

// KernelTable entries (also called directly by the host).
uint32_t machineCommand(uint32_t command, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
uint32_t machineQuery(uint32_t kind, void* out);

// The machine answers given on both the call-112 and the machineCommand paths:
// tick (0), ticks per second (6), boot flags (11), hosted (40), end the host
// (0x8002, 0x4000), soft-reset flag (0x8003), 0x4006. False for other numbers.
bool sharedMachineAnswer(uint32_t number, uint32_t& answer);

uint32_t tickCount();

// Ends the whole host process with the status code, or 1 when a log of the run was
// lost meanwhile or a program's work failed (said again on standard error).
[[noreturn]] void hostEnd(int code);

}
