// The runtime's test kernel interface (FakeKernel) answered by the real host
// kernel: the test thread is attached to a kernel process, other threads join it on
// their first call, and every call goes to the host kernel unless a test scripted
// it. Calls are recorded as the scripted kernel records them, so the runtime's
// tests run unchanged against the real kernel.
#include "runtime/tests/support/FakeKernel.h"

#include "hostkernel/HostSemaphore.h"
#include "hostkernel/TestAttach.h"
#include "runtime/RuntimeStart.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <unistd.h>

struct FakeKernel::State {
    mutable std::mutex mutex;
    KernelTable table{};
    KernelTable const* host = nullptr;
    uint32_t pid = 0;
    bool recording = true;
    std::deque<RecordedCall> calls;
    std::deque<uint64_t> serials; // one per recorded call
    uint64_t nextSerial = 1;
    std::map<uint32_t, Handler> handlers;
    std::map<uint32_t, std::deque<Handler>> onceHandlers;
    std::function<uint32_t(uint32_t, void*)> machineQuery;
    std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)> machineCommand;
    std::vector<uint32_t> sleeps;
    std::string debugText;
    std::atomic<size_t> waits{0};
    std::atomic<size_t> signals{0};
};

struct FakeKernelEntries {
    static FakeKernel* kernel;

    static FakeKernel::State& state() { return *kernel->m_state; }

    // Threads the kernel did not start join the test process on first use.
    static KernelCallBlock* ownBlock()
    {
        KernelCallBlock* block = state().host->callBlock();
        if (!block && HostKernel::hostJoinTestProcess(state().pid))
            block = state().host->callBlock();
        return block;
    }

    static void sleep(uint32_t milliseconds)
    {
        {
            std::lock_guard<std::mutex> guard(state().mutex);
            state().sleeps.push_back(milliseconds);
        }
        state().host->sleep(milliseconds);
    }

    static uint32_t lastError(uint32_t code)
    {
        ownBlock();
        return state().host->lastError(code);
    }

    static KernelCallBlock* callBlock() { return ownBlock(); }

    static uint32_t kernelCall()
    {
        KernelCallBlock* block = ownBlock();
        FakeKernel::State& s = state();
        FakeKernel::Handler handler;
        uint64_t serial = 0;
        uint32_t const number = block->callNumber;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            auto once = s.onceHandlers.find(number);
            if (once != s.onceHandlers.end() && !once->second.empty()) {
                handler = once->second.front();
                once->second.pop_front();
            } else {
                auto always = s.handlers.find(number);
                if (always != s.handlers.end())
                    handler = always->second;
            }
            if (number == KernelCall::debugWrite) {
                uint32_t length = std::min<uint32_t>(block->debugLength, 80);
                s.debugText.append(reinterpret_cast<char const*>(block->transferBuffer), length);
            }
            // Recorded before the call: some calls (ending the own thread) never return.
            if (s.recording) {
                RecordedCall record;
                record.number = number;
                record.in = *block;
                record.out = *block;
                record.transferIn.assign(block->transferBuffer, block->transferBuffer + kernelTransferSize);
                record.thread = std::this_thread::get_id();
                serial = s.nextSerial++;
                s.calls.push_back(std::move(record));
                s.serials.push_back(serial);
            }
        }
        if (handler) {
            handler(*block); // sees the block as the caller left it
        } else {
            s.host->kernelCall();
        }
        if (serial) {
            std::lock_guard<std::mutex> guard(s.mutex);
            auto at = std::find(s.serials.begin(), s.serials.end(), serial);
            if (at != s.serials.end()) {
                RecordedCall& record = s.calls[at - s.serials.begin()];
                record.out = *block;
                record.transferOut.assign(block->transferBuffer, block->transferBuffer + kernelTransferSize);
            }
        }
        return 0;
    }

    static uint32_t signal(uint32_t waitHandle)
    {
        ++state().signals;
        return state().host->signal(waitHandle);
    }

    static uint32_t wait(uint32_t waitHandle, uint32_t milliseconds)
    {
        ++state().waits;
        return state().host->wait(waitHandle, milliseconds);
    }

    static uint32_t machineCommand(uint32_t command, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)> handler;
        {
            std::lock_guard<std::mutex> guard(state().mutex);
            handler = state().machineCommand;
        }
        return handler ? handler(command, a, b, c, d) : state().host->machineCommand(command, a, b, c, d);
    }

    static uint32_t machineQuery(uint32_t kind, void* out)
    {
        std::function<uint32_t(uint32_t, void*)> handler;
        {
            std::lock_guard<std::mutex> guard(state().mutex);
            handler = state().machineQuery;
        }
        return handler ? handler(kind, out) : state().host->machineQuery(kind, out);
    }
};

FakeKernel* FakeKernelEntries::kernel = nullptr;

std::string RecordedCall::inText(char const* field) const
{
    auto const* base = reinterpret_cast<char const*>(&in);
    auto const* other = reinterpret_cast<char const*>(&out);
    if (field >= other && field < other + sizeof(out))
        field = base + (field - other);
    return std::string(field, strnlen(field, kernelNameField));
}

FakeKernel::FakeKernel() : m_state(new State)
{
    m_state->table.sleep = FakeKernelEntries::sleep;
    m_state->table.lastError = FakeKernelEntries::lastError;
    m_state->table.callBlock = FakeKernelEntries::callBlock;
    m_state->table.kernelCall = FakeKernelEntries::kernelCall;
    m_state->table.signal = FakeKernelEntries::signal;
    m_state->table.wait = FakeKernelEntries::wait;
    m_state->table.machineCommand = FakeKernelEntries::machineCommand;
    m_state->table.machineQuery = FakeKernelEntries::machineQuery;
}

FakeKernel& FakeKernel::start()
{
    // Never destroyed: kernel threads and the runtime's objects use it until the end.
    static FakeKernel* kernel = [] {
        auto* made = new FakeKernel;
        FakeKernelEntries::kernel = made;
        // A test may name the packet and keep the log; otherwise the log is dropped.
        char const* packet = std::getenv("KORVANE_TEST_PACKET");
        char const* keptLog = std::getenv("KORVANE_TEST_LOG");
        std::string log = keptLog ? keptLog : "/tmp/hostkernel-runtime-test-" + std::to_string(getpid()) + ".log";
        made->m_state->host = HostKernel::hostAttachTestThread("runtime-tests", packet, log.c_str());
        if (!made->m_state->host)
            abort();
        if (!keptLog)
            unlink(log.c_str());
        made->m_state->pid = HostKernel::hostTestProcessId();
        runtimeStart(&made->m_state->table);
        return made;
    }();
    return *kernel;
}

KernelTable const* FakeKernel::table() const { return &m_state->table; }

void FakeKernel::answer(uint32_t number, Handler handler)
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->handlers[number] = std::move(handler);
}

void FakeKernel::answerOnce(uint32_t number, Handler handler)
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->onceHandlers[number].push_back(std::move(handler));
}

void FakeKernel::setMachineQuery(std::function<uint32_t(uint32_t, void*)> query)
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->machineQuery = std::move(query);
}

void FakeKernel::setMachineCommand(std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)> command)
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->machineCommand = std::move(command);
}

void FakeKernel::reset()
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->handlers.clear();
    m_state->onceHandlers.clear();
    m_state->machineQuery = nullptr;
    m_state->machineCommand = nullptr;
    m_state->calls.clear();
    m_state->serials.clear();
    m_state->sleeps.clear();
    m_state->debugText.clear();
    m_state->waits = 0;
    m_state->signals = 0;
    m_state->recording = true;
}

std::vector<RecordedCall> FakeKernel::calls() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return std::vector<RecordedCall>(m_state->calls.begin(), m_state->calls.end());
}

std::vector<RecordedCall> FakeKernel::callsOf(uint32_t number) const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    std::vector<RecordedCall> found;
    for (auto const& call : m_state->calls)
        if (call.number == number)
            found.push_back(call);
    return found;
}

size_t FakeKernel::countOf(uint32_t number) const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return std::count_if(m_state->calls.begin(), m_state->calls.end(),
                         [number](RecordedCall const& call) { return call.number == number; });
}

void FakeKernel::clearCalls()
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->calls.clear();
    m_state->serials.clear();
    m_state->sleeps.clear();
    m_state->waits = 0;
    m_state->signals = 0;
}

size_t FakeKernel::waitCount() const { return m_state->waits; }
size_t FakeKernel::signalCount() const { return m_state->signals; }

void FakeKernel::setRecording(bool on)
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->recording = on;
}

std::vector<uint32_t> FakeKernel::sleeps() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->sleeps;
}

std::string FakeKernel::debugText() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->debugText;
}

size_t FakeKernel::mappedRegions() const
{
    // The process's committed pages, as the kernel reports them.
    KernelCallBlock* block = FakeKernelEntries::ownBlock();
    KernelCallBlock saved = *block;
    block->process = m_state->pid;
    block->callNumber = KernelCall::processInfo;
    m_state->host->kernelCall();
    size_t pages = block->processInfo324;
    *block = saved;
    return pages;
}

size_t FakeKernel::liveSemaphores() const { return HostKernel::hostSemCount(); }

void FakeKernel::defaultAnswer(KernelCallBlock& block)
{
    // The host kernel's own answer.
    KernelCallBlock* own = FakeKernelEntries::ownBlock();
    if (&block != own)
        return;
    m_state->host->kernelCall();
}
