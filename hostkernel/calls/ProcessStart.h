#pragma once

// Starting a program: a new process, its image loaded from the add-on packet, a
// copy of its start data and its main thread running the program's entry point.

#include <cstdint>

namespace HostKernel {

class _Proc;
class ThdRef;

// The main thread's stack size.
constexpr uint32_t mainThreadStack = 0x10000;

// Creates the process with the calling thread (parentThread, may be null) as its
// creator, which then awaits it. Null on failure, with nothing of the process left;
// the inner error stays in the last error. Runs under the kernel lock.
_Proc* startProcess(char const* name, uint32_t privilege, uint8_t const* startData, uint32_t startSize,
                    ThdRef* parentThread);

}
