#pragma once

// A host thread for kernel threads: a pthread held at a start gate until resumed,
// and ended from outside either at its next safe point (parked in the kernel,
// waiting at its gate, leaving a guarded section) or by a signal that unwinds it to
// its base frame. Threads the kernel did not start (attached ones) can be parked
// and marked, but never unwound.

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

namespace HostKernel {

class _RefObj;

class HostThread {
public:
    static constexpr uint32_t minimumStack = 1u << 20;

    // A new thread, suspended; it runs body(argument) once resumed. Null on failure.
    static HostThread* create(void (*body)(void*), void* argument, uint32_t stackSize);
    // A record for the calling thread, which the kernel did not start.
    static HostThread* attachCurrent();
    // The calling thread's record, null for a thread the kernel does not know.
    static HostThread* current();
    // The calling attached thread stops being known to the kernel.
    static void forgetCurrent();

    void addRef();
    void release();

    // Lets a suspended thread run; false when it is not suspended.
    bool resume();
    bool isSuspended() const { return !resumed.load(); }
    // Ends the thread and waits until it has left its stack (kernel threads only).
    void terminate();
    bool hasExited() const { return exited.load(); }
    bool isAttached() const { return attached; }
    bool terminationRequested() const { return terminateRequested.load(); }
    // The calling thread opens a guarded section (false when the termination signal
    // is already under way) or closes it; no system call either way.
    bool openGuard();
    void closeGuard();

    // The calling thread stops here until it is terminated; never returns.
    [[noreturn]] static void parkCurrent();

    // Installs the termination signal handler (once).
    static void setUpSignals();

private:
    HostThread() = default;
    ~HostThread();
    static void* threadMain(void* self);

    std::atomic<uint32_t> refs { 1 };
    pthread_t handle {};
    sem_t gate;
    sem_t gone;
    void (*body)(void*) = nullptr;
    void* argument = nullptr;
    std::atomic<bool> resumed { false };
    std::atomic<bool> terminateRequested { false };
    std::atomic<bool> exited { false };
    bool attached = false;
    // Where guarded sections and termination meet, without a system call on the
    // thread's side: the thread marks a section open, the terminator marks the
    // signal sent; whoever comes second gives way.
    static constexpr uint32_t guardOpen = 1;
    static constexpr uint32_t signalSent = 2;
    std::atomic<uint32_t> guardState { 0 };
};

// Holds off termination of the calling thread while it holds a host lock or
// changes host state; a termination that arrives meanwhile happens at the end.
class TerminationGuard {
public:
    TerminationGuard();
    ~TerminationGuard();
    TerminationGuard(TerminationGuard const&) = delete;
    TerminationGuard& operator=(TerminationGuard const&) = delete;
};

// Forgets the guarded sections the calling thread was in (after a fault jumped out
// of them).
void resetTerminationGuards();

// A reference the calling thread holds while it blocks; released if the thread is
// terminated meanwhile.
void setBlockingReference(_RefObj* object);

// Faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) on a thread with a fault target set jump
// there with the signal number; other faults go to the handler installed before.
void setFaultTarget(sigjmp_buf* target);
sigjmp_buf* faultTarget();
void setUpFaultSignals();

// Copies bytes from memory a program named: a fault while copying ends the copy
// (false, the destination partly written) instead of the call that asked for it.
bool copyGuarded(void* destination, void const* source, uint32_t size);

struct FaultRecord;

// Faults in a program's code on the calling thread (no fault target set, no guarded
// section open) fill the record from the signal context and jump to the target.
// Null clears it.
void setUserFaultTarget(sigjmp_buf* target, FaultRecord* record);

}
