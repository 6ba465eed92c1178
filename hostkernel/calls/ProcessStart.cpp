#include "hostkernel/calls/ProcessStart.h"

#include "hostkernel/calls/HostMachine.h"
#include "hostkernel/machine/ProgramImage.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"

#include <cstring>

namespace HostKernel {

namespace {

using ProgramEntry = int(__attribute__((stdcall)) *)(void* module, unsigned reason, void* kernelTable);

// The main thread's start function: the program's entry point with (0, 1, table).
void programStart(KernelCallBlock*)
{
    _Thd* thread = currentKernelThread();
    auto entry = reinterpret_cast<ProgramEntry>(thread->programEntry);
    entry(nullptr, 1, const_cast<KernelTable*>(hostKernelTable()));
}

// Undoes a half-made process: its id goes dead with exit code 0, its handles and
// its memory are released and the record is deleted.
void discard(_Proc* process, ThdRef* parentThread)
{
    // A thread that failed to start left the process to the monitor; it is gone now.
    if (pendingProcessRemoval() == process)
        clearProcessRemoval();
    if (parentThread && parentThread->awaitedChild == process)
        parentThread->awaitedChild = nullptr;
    process->regions.releaseAll();
    _Proc::destroy(process);
}

}

_Proc* startProcess(char const* name, uint32_t privilege, uint8_t const* startData, uint32_t startSize,
                    ThdRef* parentThread)
{
    _Proc* process = _Proc::create(name, privilege, parentThread, false);
    if (!process)
        return nullptr;
    uint32_t entry = loadProgramImage(name);
    if (!entry) {
        discard(process, parentThread);
        return nullptr;
    }
    if (startSize) {
        uint32_t copy = process->regions.commit(0, startSize, false);
        if (!copy) {
            discard(process, parentThread);
            return nullptr;
        }
        std::memcpy(reinterpret_cast<void*>(copy), startData, startSize);
        process->startData = copy;
        process->startSize = startSize;
    }
    if (!createThread(process, programStart, 0, mainThreadStack, "main", true, entry)) {
        discard(process, parentThread);
        return nullptr;
    }
    return process;
}

}
