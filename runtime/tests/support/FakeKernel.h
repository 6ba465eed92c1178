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

#include "runtime/KernelInterface.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedCall {
    uint32_t number;
    KernelCallBlock in;  // the block as the caller left it
    KernelCallBlock out; // the block after the kernel's answer
    std::vector<uint8_t> transferIn;
    std::vector<uint8_t> transferOut;
    std::thread::id thread;

    // A block word by its byte offset.
    uint32_t inWord(uint32_t offset) const { return kernelBlockWord(&in, offset); }
    uint32_t outWord(uint32_t offset) const { return kernelBlockWord(&out, offset); }
    std::string inText(char const* field) const; // a zero-terminated name field of `in`
};

class FakeKernel {
public:
    using Handler = std::function<void(KernelCallBlock& block)>;

    // The one fake kernel of the test program; the first call installs it and runs
    // runtimeStart with its table.
    static FakeKernel& start();
    KernelTable const* table() const;

    // Scripting.
    void answer(uint32_t number, Handler handler);
    void answerOnce(uint32_t number, Handler handler);
    void setMachineQuery(std::function<uint32_t(uint32_t kind, void* out)> query);
    void setMachineCommand(std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)> command);
    void reset();

    // What happened.
    std::vector<RecordedCall> calls() const;
    std::vector<RecordedCall> callsOf(uint32_t number) const;
    size_t countOf(uint32_t number) const;
    void clearCalls();
    void setRecording(bool on);
    std::vector<uint32_t> sleeps() const;                // arguments of KernelTable::sleep
    std::string debugText() const;                       // everything KernelCall::debugWrite sent
    size_t mappedRegions() const;                        // regions committed and not yet freed
    size_t liveSemaphores() const;
    // KernelTable::wait and KernelTable::signal calls since the last clearCalls.
    size_t waitCount() const;
    size_t signalCount() const;

    // Runs the default answer of a call (for handlers that only adjust it).
    void defaultAnswer(KernelCallBlock& block);

    FakeKernel(FakeKernel const&) = delete;
    FakeKernel& operator=(FakeKernel const&) = delete;

private:
    FakeKernel();
    struct State;
    State* m_state;
    friend struct FakeKernelEntries;
};
