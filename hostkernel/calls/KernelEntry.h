#pragma once

// The one door into the kernel: serialises the numbered calls under the kernel lock,
// dispatches them and hands ended threads and processes to the monitor thread.

#include "runtime/KernelInterface.h"

#include <cstdint>

namespace HostKernel {

class _Proc;
class _Thd;

using KernelHandler = uint32_t (*)(_Proc* process, _Thd* thread, KernelCallBlock* block);

// KernelTable::kernelCall on the calling thread; the result and error go into the
// thread's block. Never returns for a thread that is being ended.
uint32_t kernelCallEntry();

// Runs the handler of the call number under the held kernel lock: clears the
// thread's last error and the block's result and error, then stores both.
void dispatch(uint32_t number, _Proc* process, _Thd* thread, KernelCallBlock* block);

// The error put into the block when a handler faults.
constexpr uint32_t handlerFaultError = KernelError::wrongState;

}
