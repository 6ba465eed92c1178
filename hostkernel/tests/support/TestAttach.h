#pragma once

// For tests only: runs the real host kernel inside a test binary.

#include "runtime/KernelInterface.h"

namespace HostKernel {

// Starts the kernel once (the packet comes from packetPath when given, the log goes
// to logPath when given), then gives the calling thread a new kernel process with
// privilege value 1 and answers the KernelTable. Null on failure.
KernelTable const* hostAttachTestThread(char const* processName, char const* packetPath = nullptr,
                                        char const* logPath = nullptr);

// Gives the calling thread, which the kernel did not start, a thread record in the
// process with that id (another thread of an attached test). Null on failure.
KernelTable const* hostJoinTestProcess(uint32_t pid);

// Removes the calling thread's kernel process (through the monitor thread) and
// forgets the thread.
void hostDetachTestThread();

// The calling thread's process id (0 when not attached).
uint32_t hostTestProcessId();

}
