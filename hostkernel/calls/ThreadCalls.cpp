/*
 * Carries out the thread and process calls: creating, starting and ending them, listing processes
 * and passing start data and exit codes. Threads are named by handles in the caller's table,
 * processes by a pid that is looked up in the global tables. Ending is requested or marked here
 * rather than carried out on the spot, so these calls still return to their caller.
 */
#include "hostkernel/calls/KernelCalls.h"
#include "hostkernel/calls/ProcessStart.h"
#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/posix/HostTls.h"
#include "hostkernel/posix/HostVirtualMemory.h"

#include <cstring>

namespace HostKernel {

namespace {

// The caller's ThdRef for a handle (0: the calling thread's own), with a reference.
ThdRef* threadFor(_Proc* process, _Thd* caller, uint32_t handle)
{
    // Adds a reference so that both ways out return a counted pointer, which the callers put into
    // a Held. The result is null when the thread has no ThdRef.
    if (handle == 0) {
        if (caller->thdRef)
            caller->thdRef->addRef();
        return caller->thdRef;
    }
    return static_cast<ThdRef*>(process->table(kindThdRef).get(handle));
}

// Takes no reference, unlike threadFor, so callers must not release the result.
ProcRef* processFor(uint32_t pid)
{
    return static_cast<ProcRef*>(globalDb().globalPeek(kindProcRef, pid));
}

}

uint32_t callCreateThread(_Proc* process, _Thd*, KernelCallBlock* block)
{
    char name[32];
    blockName(name, block->threadName);
    // The priority is accepted and ignored on this host.
    return createThread(process, block->startRoutine, block->startArgument, block->stackSize, name, false, 0);
}

// A thread that cannot be resumed gives wrongState, which tells it apart from a bad handle.
uint32_t callStartThread(_Proc* process, _Thd* thread, KernelCallBlock* block)
{
    Held<ThdRef> ref(threadFor(process, thread, block->thread));
    if (!ref) {
        setTlsLastError(KernelError::noSuchObject);
        return 0;
    }
    if (!ref->resume()) {
        setTlsLastError(KernelError::wrongState);
        return 0;
    }
    return 1;
}

uint32_t callSetThreadPriority(_Proc* process, _Thd* thread, KernelCallBlock* block)
{
    Held<ThdRef> ref(threadFor(process, thread, block->thread));
    if (!ref) {
        setTlsLastError(KernelError::noSuchObject);
        return 0;
    }
    return ref->setPriority(block->threadPriority) ? 1 : 0;
}

// Only marks the thread; with handle 0 the caller marks itself and still gets its 1 back.
uint32_t callEndThread(_Proc* process, _Thd* thread, KernelCallBlock* block)
{
    Held<ThdRef> ref(threadFor(process, thread, block->thread));
    if (!ref) {
        setTlsLastError(KernelError::noSuchObject);
        return 0;
    }
    ref->markEnd();
    return 1;
}

uint32_t callCreateProcess(_Proc* process, _Thd* thread, KernelCallBlock* block)
{
    char name[32];
    blockName(name, block->processName);
    // A child never gets more privilege than its creator: a kill is decided by it.
    uint32_t privilege = block->privilege < process->privilege ? block->privilege : process->privilege;
    // The start data is copied before anything is made, so a bad address leaves no
    // half-made process behind.
    uint32_t size = block->startLength;
    // Stays 0 without start data, which skips both the copy and the release below.
    uint32_t copy = 0;
    if (size) {
        copy = hostCommit(0, size);
        if (!copy)
            return 0;
        std::memcpy(reinterpret_cast<void*>(copy), reinterpret_cast<void const*>(block->startData), size);
    }
    // startProcess copies the data again into the child's own memory, so the temporary copy is
    // released whether or not the child was made.
    _Proc* child = startProcess(name, privilege, reinterpret_cast<uint8_t const*>(copy), size, thread->thdRef);
    if (copy)
        hostRelease(copy);
    return child ? child->pid : 0;
}

uint32_t callCurrentProcess(_Proc* process, _Thd*, KernelCallBlock*)
{
    return process->privilege;
}

uint32_t callKillProcess(_Proc* process, _Thd* thread, KernelCallBlock* block)
{
    ProcRef* target = processFor(block->process);
    if (!target) {
        setTlsLastError(KernelError::noSuchObject);
        return 0;
    }
    // A process that has ended gives 0 without an error code. This must come before the privilege
    // test, which reads through target->process.
    if (!target->alive || !target->process)
        return 0;
    // Equal privilege is enough: a caller with 2 may kill a process with 2 or 1, but not one with
    // 3.
    if (process->privilege < target->process->privilege) {
        setTlsLastError(KernelError::killRefused);
        return 0;
    }
    // Settled before the removal is requested, after which target->process is not read again.
    bool own = target->process == process;
    target->requestRemoval();
    if (own)
        requestThreadEnd(thread);
    return 1;
}

// Passing 0 starts the list, passing the last result continues it, and 0 comes back at the end.
// Whether a process is still alive is not looked at.
uint32_t callNextProcess(_Proc*, _Thd*, KernelCallBlock* block)
{
    return globalDb().globalNext(kindProcRef, block->process);
}

uint32_t callProcessInfo(_Proc*, _Thd*, KernelCallBlock* block)
{
    ProcRef* target = processFor(block->process);
    if (!target) {
        setTlsLastError(KernelError::noSuchObject);
        return 0;
    }
    ProcessMemoryInfo memory;
    uint32_t tick = 0;
    uint32_t spare = 0;
    // All three must succeed before the block is written, so a failure leaves its contents as they
    // were.
    if (!target->memoryInfo(memory) || !target->createdTick(tick) || !target->counter(spare))
        return 0;
    block->processInfo324 = memory.reservedPages;
    block->processInfo328 = 0;
    block->processInfo332 = memory.threadCount;
    block->processInfo336 = tick;
    block->processInfo348 = spare;
    target->copyName(block->processName, sizeof block->processName);
    return 1;
}

// The address is that of the copy startProcess placed in this process's own memory.
uint32_t callStartParameters(_Proc* process, _Thd*, KernelCallBlock* block)
{
    block->startData = process->startData;
    block->startLength = process->startSize;
    return 1;
}

// The exit code is stored before the removal is requested, so it is in place whenever the removal
// is carried out.
uint32_t callExitProcess(_Proc* process, _Thd* thread, KernelCallBlock* block)
{
    process->exitCode = block->exitCode;
    requestThreadEnd(thread);
    requestProcessRemoval(process);
    return 0;
}

// Always returns 1: a thread without a ThdRef gets code 0 and wait handle 0.
uint32_t callChildExit(_Proc*, _Thd* thread, KernelCallBlock* block)
{
    uint32_t code = 0;
    uint32_t semaphore = 0;
    if (thread->thdRef)
        thread->thdRef->childResult(code, semaphore);
    block->exitCode = code;
    block->childWaitHandle = semaphore;
    return 1;
}

}
