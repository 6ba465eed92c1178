#pragma once

// A scripted stand-in for the kernel, for host unit tests of the runtime and of
// every library built on it. It answers the KernelTable entries and the numbered
// calls well enough for a working runtime, and records every numbered call with
// the block words (and transfer buffer) before and after it, so tests can check
// call shapes. Default answers:
//   - per-thread call blocks with a transfer buffer, per-thread last errors;
//   - vmemAlloc/vmemCommit (page-aligned mmap), vmemFree (munmap), vmemRelease,
//     reserveAddressSpace/releaseAddressSpace;
//   - createSem, KernelTable::wait/signal, closeHandle of semaphores and threads;
//   - createThread (a std::thread held until startThread, which runs the start
//     routine with the new thread's own block), setThreadPriority, endThread of
//     the calling thread (ends it);
//   - debugWrite (collected, see debugText); every other call answers 0.
//
// Use (link the static library runtime_testkernel):
//
//     #include "runtime/tests/support/FakeKernel.h"
//
//     FakeKernel& kernel = FakeKernel::start(); // installs the table, runs runtimeStart once
//     kernel.clearCalls();
//     ... code under test ...
//     auto calls = kernel.callsOf(KernelCall::createSem);
//     EXPECT_EQ(calls[0].in.semInitialCount, 0u);
//
// Script a call with answer(number, handler) (every later call) or answerOnce
// (the next one only); a handler gets the block as the caller left it (result and
// error words not cleared) and fills the result and out-words. reset()
// drops scripts and recorded calls and goes back to the default answers.

#include "runtime/tests/support/CallRecorder.h"

#include <cstddef>
#include <cstdint>

class FakeKernel : private CallRecorder {
public:
    using CallRecorder::Handler;

    // The one fake kernel of the test program; the first call installs it and runs
    // runtimeStart with its table.
    static FakeKernel& start();
    KernelTable const* table() const;

    // Scripting.
    using CallRecorder::answer;
    using CallRecorder::answerOnce;
    using CallRecorder::reset;
    using CallRecorder::setMachineCommand;
    using CallRecorder::setMachineQuery;

    // What happened.
    using CallRecorder::calls;
    using CallRecorder::callsOf;
    using CallRecorder::clearCalls;
    using CallRecorder::countOf;
    using CallRecorder::debugText; // everything KernelCall::debugWrite sent
    using CallRecorder::setRecording;
    using CallRecorder::sleeps; // arguments of KernelTable::sleep
    size_t mappedRegions() const; // regions committed and not yet freed
    size_t liveSemaphores() const;
    // Signals given and not yet taken, over every live semaphore.
    uint64_t waitingSignals() const;
    // KernelTable::wait and KernelTable::signal calls since the last clearCalls.
    using CallRecorder::signalCount;
    using CallRecorder::waitCount;

    // Runs the default answer of a call (for handlers that only adjust it).
    void defaultAnswer(KernelCallBlock& block);
    // Sys::info(SysInfo::ticks) answers the milliseconds since this call (by
    // default it answers 0, and no deadline ever passes); other numbers keep
    // their default answers. A later answer or reset drops it.
    void answerTicksFromClock();
    // Sys::info(SysInfo::ticks) answers a clock that moves on by the step at every
    // read, so that a wait ends after a few reads, the same way at every run.
    void answerTicksStepping(uint32_t stepMs);

    FakeKernel(FakeKernel const&) = delete;
    FakeKernel& operator=(FakeKernel const&) = delete;

private:
    FakeKernel();
    struct State;
    State* m_state;
    friend struct FakeKernelEntries;
};

// A member that starts the fake kernel when its owner is made, for benches whose
// code reads the kernel's clock (which stands still: the ticks answer 0, or moves
// on by a step at every read). It records no calls: a wait's reads of the clock
// would fill the records.
struct FakeKernelStarted {
    // The step of fuzz targets: a driver's wait of 2 seconds ends after 40 reads.
    static constexpr uint32_t fuzzStepMs = 50;

    FakeKernelStarted() { FakeKernel::start().setRecording(false); }
    explicit FakeKernelStarted(uint32_t tickStepMs)
        : FakeKernelStarted()
    {
        FakeKernel::start().answerTicksStepping(tickStepMs);
    }
};
