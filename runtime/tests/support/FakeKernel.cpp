#include "runtime/tests/support/FakeKernel.h"

#include "runtime/RuntimeStart.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

namespace {

constexpr uint32_t pageSize = 4096;

uint32_t roundToPages(uint32_t size)
{
    return (size + pageSize - 1) & ~(pageSize - 1);
}

class Semaphore {
public:
    explicit Semaphore(uint32_t count)
        : m_count(count)
    {
    }

    void signal()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_count;
        m_changed.notify_one();
    }

    bool wait(uint32_t milliseconds)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        auto available = [this] { return m_count > 0; };
        if (milliseconds == kernelNoTimeout)
            m_changed.wait(guard, available);
        else if (!m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), available))
            return false;
        --m_count;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_count;
};

// A kernel thread held at a gate until KernelCall::startThread.
struct FakeThread {
    std::mutex mutex;
    std::condition_variable opened;
    bool started = false;
};

// A thread's two pages: the call block and its transfer buffer.
struct ThreadPages {
    uint8_t* pages = nullptr;

    ~ThreadPages()
    {
        if (pages)
            munmap(pages, 2 * pageSize);
    }

    KernelCallBlock* block(uint32_t threadId)
    {
        if (!pages) {
            void* memory = mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED)
                abort();
            pages = static_cast<uint8_t*>(memory);
            auto* fresh = reinterpret_cast<KernelCallBlock*>(pages);
            fresh->kernelWord = reinterpret_cast<uint32_t>(pages);
            fresh->threadId = threadId;
            fresh->processId = 1;
            fresh->transferBuffer = pages + pageSize;
        }
        return reinterpret_cast<KernelCallBlock*>(pages);
    }
};

thread_local ThreadPages threadPages;
thread_local uint32_t threadLastError = 0;
thread_local uint32_t pendingThreadId = 0; // set for threads made by createThread

}

struct FakeKernel::State {
    mutable std::mutex mutex;
    KernelTable table {};
    bool recording = true;
    std::vector<RecordedCall> calls;
    std::map<uint32_t, Handler> handlers;
    std::map<uint32_t, std::deque<Handler>> onceHandlers;
    std::function<uint32_t(uint32_t, void*)> machineQuery;
    std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)> machineCommand;
    std::vector<uint32_t> sleeps;
    std::string debugText;
    std::map<uint32_t, uint32_t> regions; // address -> size, committed through the calls
    std::map<uint32_t, uint32_t> reservations;
    std::map<uint32_t, std::shared_ptr<Semaphore>> semaphores; // wait handle -> semaphore
    std::map<uint32_t, uint32_t> semaphoreHandles;             // handle -> wait handle
    std::map<uint32_t, std::shared_ptr<FakeThread>> threads;   // thread handle -> thread
    uint32_t nextHandle = 0x100;
    std::atomic<uint32_t> nextThreadId { 1 };
    std::atomic<size_t> waits { 0 };
    std::atomic<size_t> signals { 0 };
};

struct FakeKernelEntries {
    static FakeKernel* kernel;

    static FakeKernel::State& state() { return *kernel->m_state; }

    static uint32_t currentThreadId()
    {
        thread_local uint32_t id = pendingThreadId ? pendingThreadId : state().nextThreadId++;
        return id;
    }

    static void sleep(uint32_t milliseconds)
    {
        {
            std::lock_guard<std::mutex> guard(state().mutex);
            state().sleeps.push_back(milliseconds);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    static uint32_t lastError(uint32_t code)
    {
        if (code == kernelReadLastError)
            return threadLastError;
        threadLastError = code;
        return 0;
    }

    static KernelCallBlock* callBlock() { return threadPages.block(currentThreadId()); }

    static uint32_t kernelCall()
    {
        KernelCallBlock* block = callBlock();
        FakeKernel::State& s = state();
        RecordedCall record;
        bool recording;
        FakeKernel::Handler handler;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            recording = s.recording;
            auto once = s.onceHandlers.find(block->callNumber);
            if (once != s.onceHandlers.end() && !once->second.empty()) {
                handler = once->second.front();
                once->second.pop_front();
            } else {
                auto always = s.handlers.find(block->callNumber);
                if (always != s.handlers.end())
                    handler = always->second;
            }
        }
        if (recording) {
            record.number = block->callNumber;
            record.in = *block;
            record.transferIn.assign(block->transferBuffer, block->transferBuffer + kernelTransferSize);
            record.thread = std::this_thread::get_id();
        }
        uint32_t const number = block->callNumber;
        // The exit calls do not come back; record them first.
        if (recording && (number == KernelCall::endThread || number == KernelCall::exitProcess)) {
            record.out = *block;
            std::lock_guard<std::mutex> guard(s.mutex);
            s.calls.push_back(record);
        }
        if (handler)
            handler(*block);
        else
            kernel->defaultAnswer(*block);
        if (recording && number != KernelCall::endThread && number != KernelCall::exitProcess) {
            record.out = *block;
            record.transferOut.assign(block->transferBuffer, block->transferBuffer + kernelTransferSize);
            std::lock_guard<std::mutex> guard(s.mutex);
            s.calls.push_back(std::move(record));
        }
        return 0;
    }

    static std::shared_ptr<Semaphore> semaphore(uint32_t waitHandle)
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        auto found = state().semaphores.find(waitHandle);
        return found == state().semaphores.end() ? nullptr : found->second;
    }

    static uint32_t signal(uint32_t waitHandle)
    {
        ++state().signals;
        if (auto found = semaphore(waitHandle))
            found->signal();
        return 0;
    }

    static uint32_t wait(uint32_t waitHandle, uint32_t milliseconds)
    {
        ++state().waits;
        auto found = semaphore(waitHandle);
        return found && found->wait(milliseconds) ? 1 : 0;
    }

    static uint32_t machineCommand(uint32_t command, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)> handler;
        {
            std::lock_guard<std::mutex> guard(state().mutex);
            handler = state().machineCommand;
        }
        return handler ? handler(command, a, b, c, d) : 0;
    }

    static uint32_t machineQuery(uint32_t kind, void* out)
    {
        std::function<uint32_t(uint32_t, void*)> handler;
        {
            std::lock_guard<std::mutex> guard(state().mutex);
            handler = state().machineQuery;
        }
        return handler ? handler(kind, out) : 0;
    }

    static void threadBody(std::shared_ptr<FakeThread> thread, uint32_t threadId, KernelThreadStart routine,
                           uint32_t argument, std::string name)
    {
        {
            std::unique_lock<std::mutex> guard(thread->mutex);
            thread->opened.wait(guard, [&] { return thread->started; });
        }
        pendingThreadId = threadId;
        KernelCallBlock* block = callBlock();
        block->startArgument = argument;
        routine(block);
    }
};

FakeKernel* FakeKernelEntries::kernel = nullptr;

std::string RecordedCall::inText(char const* field) const
{
    auto const* base = reinterpret_cast<char const*>(&in);
    auto const* other = reinterpret_cast<char const*>(&out);
    // The field may point into either snapshot of this record.
    if (field >= other && field < other + sizeof(out))
        field = base + (field - other);
    return std::string(field, strnlen(field, kernelNameField));
}

FakeKernel::FakeKernel()
    : m_state(new State)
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
    // Never destroyed: detached threads and the runtime's own objects may use it
    // until the test program ends.
    static FakeKernel* kernel = [] {
        auto* made = new FakeKernel;
        FakeKernelEntries::kernel = made;
        runtimeStart(&made->m_state->table);
        return made;
    }();
    return *kernel;
}

KernelTable const* FakeKernel::table() const
{
    return &m_state->table;
}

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
    m_state->sleeps.clear();
    m_state->debugText.clear();
    m_state->waits = 0;
    m_state->signals = 0;
    m_state->recording = true;
}

std::vector<RecordedCall> FakeKernel::calls() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->calls;
}

std::vector<RecordedCall> FakeKernel::callsOf(uint32_t number) const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    std::vector<RecordedCall> found;
    for (auto const& call : m_state->calls) {
        if (call.number == number)
            found.push_back(call);
    }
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
    m_state->sleeps.clear();
    m_state->waits = 0;
    m_state->signals = 0;
}

size_t FakeKernel::waitCount() const
{
    return m_state->waits;
}

size_t FakeKernel::signalCount() const
{
    return m_state->signals;
}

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
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->regions.size();
}

size_t FakeKernel::liveSemaphores() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->semaphores.size();
}

void FakeKernel::defaultAnswer(KernelCallBlock& block)
{
    State& s = *m_state;
    block.result = 0;
    block.errorCode = 0;
    switch (block.callNumber) {
    case KernelCall::vmemAlloc:
    case KernelCall::vmemCommit: {
        uint32_t size = roundToPages(block.vmemSize);
        if (size == 0)
            return;
        std::lock_guard<std::mutex> guard(s.mutex);
        if (block.vmemAddress) {
            // Inside a region of ours: the pages are there already.
            auto region = s.regions.upper_bound(block.vmemAddress);
            if (region != s.regions.begin() && block.vmemAddress - std::prev(region)->first < std::prev(region)->second)
                block.result = block.vmemAddress;
            return;
        }
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        s.regions[reinterpret_cast<uint32_t>(memory)] = size;
        block.result = reinterpret_cast<uint32_t>(memory);
        return;
    }
    case KernelCall::vmemFree: {
        std::lock_guard<std::mutex> guard(s.mutex);
        auto region = s.regions.upper_bound(block.vmemAddress);
        if (region == s.regions.begin())
            return;
        --region;
        if (block.vmemAddress - region->first >= region->second)
            return;
        munmap(reinterpret_cast<void*>(region->first), region->second);
        s.regions.erase(region);
        return;
    }
    case KernelCall::vmemRelease:
        return;
    case KernelCall::reserveAddressSpace: {
        uint32_t size = roundToPages(block.shMemSize);
        if (size == 0)
            return;
        void* memory = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        std::lock_guard<std::mutex> guard(s.mutex);
        s.reservations[reinterpret_cast<uint32_t>(memory)] = size;
        block.result = reinterpret_cast<uint32_t>(memory);
        return;
    }
    case KernelCall::releaseAddressSpace: {
        std::lock_guard<std::mutex> guard(s.mutex);
        auto found = s.reservations.find(block.shMemAddress);
        if (found != s.reservations.end()) {
            munmap(reinterpret_cast<void*>(found->first), found->second);
            s.reservations.erase(found);
        }
        block.result = 1;
        return;
    }
    case KernelCall::createSem: {
        std::lock_guard<std::mutex> guard(s.mutex);
        uint32_t handle = s.nextHandle++;
        uint32_t waitHandle = s.nextHandle++;
        s.semaphores[waitHandle] = std::make_shared<Semaphore>(block.semInitialCount);
        s.semaphoreHandles[handle] = waitHandle;
        block.semHandle = handle;
        block.semWaitHandle = waitHandle;
        block.result = 1;
        return;
    }
    case KernelCall::closeHandle: {
        if (block.handle == 0)
            return;
        std::lock_guard<std::mutex> guard(s.mutex);
        if (block.handleKind == KernelHandleKind::semaphore) {
            auto found = s.semaphoreHandles.find(block.handle);
            if (found == s.semaphoreHandles.end()) {
                block.errorCode = KernelError::noSuchObject;
                return;
            }
            s.semaphores.erase(found->second);
            s.semaphoreHandles.erase(found);
        } else if (block.handleKind == KernelHandleKind::thread) {
            s.threads.erase(block.handle);
        }
        block.result = 1;
        return;
    }
    case KernelCall::createThread: {
        auto thread = std::make_shared<FakeThread>();
        uint32_t handle;
        uint32_t threadId = s.nextThreadId++;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            handle = s.nextHandle++;
            s.threads[handle] = thread;
        }
        std::string name(block.threadName, strnlen(block.threadName, kernelNameField));
        std::thread(FakeKernelEntries::threadBody, thread, threadId, block.startRoutine, block.startArgument, name)
            .detach();
        block.thread = 0;
        block.result = handle;
        return;
    }
    case KernelCall::startThread: {
        std::shared_ptr<FakeThread> thread;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            auto found = s.threads.find(block.thread);
            if (found == s.threads.end()) {
                block.errorCode = KernelError::noSuchObject;
                return;
            }
            thread = found->second;
        }
        std::lock_guard<std::mutex> guard(thread->mutex);
        if (thread->started) {
            block.errorCode = KernelError::wrongState;
            return;
        }
        thread->started = true;
        thread->opened.notify_all();
        block.result = 1;
        return;
    }
    case KernelCall::setThreadPriority:
        block.result = 1;
        return;
    case KernelCall::endThread:
        if (block.thread == 0)
            pthread_exit(nullptr);
        block.result = 1;
        return;
    case KernelCall::debugWrite: {
        uint32_t length = std::min<uint32_t>(block.debugLength, 80);
        std::lock_guard<std::mutex> guard(s.mutex);
        s.debugText.append(reinterpret_cast<char const*>(block.transferBuffer), length);
        block.result = 1;
        return;
    }
    default:
        return;
    }
}
