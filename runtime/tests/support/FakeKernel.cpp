#include "runtime/tests/support/FakeKernel.h"

#include "runtime/RuntimeStart.h"
#include "runtime/Sys.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>

namespace {

constexpr uint32_t pageSize = 4096;

uint32_t roundToPages(uint32_t size)
{
    return (size + pageSize - 1) & ~(pageSize - 1);
}

// size bytes of fresh memory (a multiple of pages) between two inaccessible pages,
// so that running past either end faults at once instead of changing the next
// mapping (another region, or a thread's call block): the heap's blocks and pages
// and the transfer memory all end at a page end. Null when it cannot be had.
uint8_t* mapGuarded(uint32_t size)
{
    void* memory = mmap(nullptr, size_t(size) + 2 * pageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    uint8_t* const usable = static_cast<uint8_t*>(memory) + pageSize;
    if (mprotect(usable, size, PROT_READ | PROT_WRITE) != 0) {
        munmap(memory, size_t(size) + 2 * pageSize);
        return nullptr;
    }
    return usable;
}

void unmapGuarded(uint32_t address, uint32_t size)
{
    munmap(reinterpret_cast<uint8_t*>(address) - pageSize, size_t(size) + 2 * pageSize);
}

class Semaphore {
public:
    explicit Semaphore(uint32_t count)
        : m_count(count)
    {
    }

    void signal()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_count;
        }
        // Woken after the unlock, the waiter does not block on the mutex again.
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

    uint64_t count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_count;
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

// A thread's two pages: the call block and its transfer buffer (guarded).
struct ThreadPages {
    uint8_t* pages = nullptr;

    // Kept when the thread ends: the main thread's static destructors run after
    // this one and may still free memory through the kernel.

    KernelCallBlock* block(uint32_t threadId)
    {
        if (!pages) {
            pages = mapGuarded(2 * pageSize);
            if (!pages)
                abort();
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
    std::map<uint32_t, uint32_t> regions; // address -> size, committed through the calls
    std::map<uint32_t, uint32_t> reservations;
    std::map<uint32_t, std::shared_ptr<Semaphore>> semaphores; // wait handle -> semaphore
    std::map<uint32_t, uint32_t> semaphoreHandles; // handle -> wait handle
    std::map<uint32_t, std::shared_ptr<FakeThread>> threads; // thread handle -> thread
    std::map<uint32_t, uint32_t> physicalBlocks; // handle -> address of a block made here
    uint32_t nextHandle = 0x100;
    std::atomic<uint32_t> nextThreadId { 1 };
};

struct FakeKernelEntries {
    static FakeKernel* kernel;

    static FakeKernel::State& state() { return *kernel->m_state; }

    static uint32_t currentThreadId()
    {
        thread_local uint32_t id = pendingThreadId ? pendingThreadId : state().nextThreadId++;
        return id;
    }

    static CallRecorder& recorder() { return *kernel; }

    static void sleep(uint32_t milliseconds)
    {
        recorder().noteSleep(milliseconds);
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
        CallRecorder::Call call = recorder().enter(*block);
        uint32_t const number = block->callNumber;
        // The exit calls do not come back; record them first.
        bool const exit = number == KernelCall::endThread || number == KernelCall::exitProcess;
        if (exit)
            recorder().list(call);
        if (call.handler)
            call.handler(*block);
        else
            kernel->defaultAnswer(*block);
        if (!exit)
            recorder().leave(call, *block);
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
        recorder().noteSignal();
        if (auto found = semaphore(waitHandle))
            found->signal();
        return 0;
    }

    static uint32_t wait(uint32_t waitHandle, uint32_t milliseconds)
    {
        recorder().noteWait();
        auto found = semaphore(waitHandle);
        return found && found->wait(milliseconds) ? 1 : 0;
    }

    static uint32_t machineCommand(uint32_t command, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        CallRecorder::MachineCommand handler = recorder().scriptedMachineCommand();
        return handler ? handler(command, a, b, c, d) : 0;
    }

    static uint32_t machineQuery(uint32_t kind, void* out)
    {
        CallRecorder::MachineQuery handler = recorder().scriptedMachineQuery();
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

uint64_t FakeKernel::waitingSignals() const
{
    std::lock_guard<std::mutex> guard(m_state->mutex);
    uint64_t total = 0;
    for (auto const& entry : m_state->semaphores)
        total += entry.second->count();
    return total;
}

void FakeKernel::answerTicksFromClock()
{
    auto const start = std::chrono::steady_clock::now();
    answer(KernelCall::sysInfo, [this, start](KernelCallBlock& block) {
        if (block.sysArgs[0] != SysInfo::ticks)
            return defaultAnswer(block);
        auto const spent = std::chrono::steady_clock::now() - start;
        block.result = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count());
        block.errorCode = 0;
    });
}

void FakeKernel::answerTicksStepping(uint32_t stepMs)
{
    auto const now = std::make_shared<std::atomic<uint32_t>>(0);
    answer(KernelCall::sysInfo, [this, now, stepMs](KernelCallBlock& block) {
        if (block.sysArgs[0] != SysInfo::ticks)
            return defaultAnswer(block);
        block.result = now->fetch_add(stepMs);
        block.errorCode = 0;
    });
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
        uint8_t* const memory = mapGuarded(size);
        if (!memory)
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
        unmapGuarded(region->first, region->second);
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
    case KernelCall::createPMem: {
        uint32_t size = roundToPages(kernelBlockWord(&block, KernelBlockOffset::pmemSize));
        if (size == 0)
            return;
        uint8_t* const memory = mapGuarded(size);
        if (!memory)
            return;
        std::lock_guard<std::mutex> guard(s.mutex);
        uint32_t const address = reinterpret_cast<uint32_t>(memory);
        uint32_t const handle = s.nextHandle++;
        s.regions[address] = size;
        s.physicalBlocks[handle] = address;
        setKernelBlockWord(&block, KernelBlockOffset::pmemPhysical, address);
        setKernelBlockWord(&block, KernelBlockOffset::pmemAddress, address);
        setKernelBlockWord(&block, KernelBlockOffset::pmemId, handle + 0x10000);
        setKernelBlockWord(&block, KernelBlockOffset::pmemHandle, handle);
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
        } else if (block.handleKind == KernelHandleKind::physicalMemory) {
            auto found = s.physicalBlocks.find(block.handle);
            if (found != s.physicalBlocks.end()) {
                auto region = s.regions.find(found->second);
                unmapGuarded(region->first, region->second);
                s.regions.erase(region);
                s.physicalBlocks.erase(found);
            }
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
        noteDebugText(reinterpret_cast<char const*>(block.transferBuffer), length);
        block.result = 1;
        return;
    }
    default:
        return;
    }
}
