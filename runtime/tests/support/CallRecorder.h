#pragma once

// The recording and scripting half of a test kernel: the answers tests scripted for
// numbered calls and machine entries, and every numbered call with the block words
// (and transfer buffer) before and after its answer. FakeKernel keeps its own in
// one of these, whichever kernel answers behind it.

#include "runtime/KernelInterface.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedCall {
    uint32_t number;
    KernelCallBlock in; // the block as the caller left it
    KernelCallBlock out; // the block after the kernel's answer
    std::vector<uint8_t> transferIn;
    std::vector<uint8_t> transferOut;
    std::thread::id thread;

    // A block word by its byte offset.
    uint32_t inWord(uint32_t offset) const { return kernelBlockWord(&in, offset); }
    uint32_t outWord(uint32_t offset) const { return kernelBlockWord(&out, offset); }
    std::string inText(char const* field) const; // a zero-terminated name field of `in`
};

class CallRecorder {
public:
    using Handler = std::function<void(KernelCallBlock& block)>;
    using MachineQuery = std::function<uint32_t(uint32_t kind, void* out)>;
    using MachineCommand = std::function<uint32_t(uint32_t command, uint32_t a, uint32_t b, uint32_t c, uint32_t d)>;

    CallRecorder() = default;
    CallRecorder(CallRecorder const&) = delete;
    CallRecorder& operator=(CallRecorder const&) = delete;

    // Scripting: answer (every later call) or answerOnce (the next one only).
    void answer(uint32_t number, Handler handler);
    void answerOnce(uint32_t number, Handler handler);
    void setMachineQuery(MachineQuery query);
    void setMachineCommand(MachineCommand command);
    // Drops scripts, records and counts, and records again.
    void reset();

    // What happened.
    std::vector<RecordedCall> calls() const;
    std::vector<RecordedCall> callsOf(uint32_t number) const;
    size_t countOf(uint32_t number) const;
    void clearCalls();
    void setRecording(bool on);
    std::vector<uint32_t> sleeps() const;
    std::string debugText() const;
    size_t waitCount() const { return m_waits; }
    size_t signalCount() const { return m_signals; }

    // One numbered call on its way through the answering kernel.
    struct Call {
        Handler handler; // what a test scripted for it, if anything
        bool recording = false;
        RecordedCall record;
        uint64_t serial = 0; // set once listed
    };
    // Takes the call's scripted handler (a once-handler first) and, while
    // recording, the block as the caller left it.
    Call enter(KernelCallBlock const& block);
    // Lists the call before its answer, for calls that may never come back (the
    // record moves into the list).
    void list(Call& call);
    // The block after the answer: completes the listed record (unless the records
    // were cleared meanwhile) or lists the call now.
    void leave(Call& call, KernelCallBlock const& block);

    void noteSleep(uint32_t milliseconds);
    void noteWait() { ++m_waits; }
    void noteSignal() { ++m_signals; }
    void noteDebugText(char const* text, uint32_t length);
    MachineQuery scriptedMachineQuery() const;
    MachineCommand scriptedMachineCommand() const;

private:
    mutable std::mutex m_mutex;
    bool m_recording = true;
    std::vector<RecordedCall> m_calls;
    std::vector<uint64_t> m_serials; // one per record
    uint64_t m_nextSerial = 1;
    std::map<uint32_t, Handler> m_handlers;
    std::map<uint32_t, std::deque<Handler>> m_onceHandlers;
    MachineQuery m_machineQuery;
    MachineCommand m_machineCommand;
    std::vector<uint32_t> m_sleeps;
    std::string m_debugText;
    std::atomic<size_t> m_waits { 0 };
    std::atomic<size_t> m_signals { 0 };
};
