#pragma once

// A fault in a program's code: the exception report written from its record, and
// the end of the faulting process.

#include "hostkernel/posix/HostFault.h"

namespace HostKernel {

class _Thd;

// Writes the exception report through the console sink, with the image and the
// offset of the faulting address when it lies in a loaded image.
void writeExceptionReport(FaultRecord const& fault, char const* processName, char const* threadName);

// After a fault in the thread's program code: writes the report, then the thread
// and its process end through the monitor thread with the exception code as exit
// code. Never returns.
[[noreturn]] void endFaultedThread(_Thd* thread, FaultRecord const& fault);

}
