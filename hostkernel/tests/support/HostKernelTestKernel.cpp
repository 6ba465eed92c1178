// The runtime's test kernel interface (FakeKernel) answered by the real host
// kernel: the test thread is attached to a kernel process, other threads join it on
// their first call, and every call goes to the host kernel unless a test scripted
// it. Calls are recorded as the scripted kernel records them, so the runtime's
// tests run unchanged against the real kernel.
#include "runtime/tests/support/FakeKernel.h"

#include "hostkernel/posix/HostSemaphore.h"
#include "hostkernel/tests/support/TestAttach.h"
#include "runtime/RuntimeStart.h"
#include "testsupport/ScratchDir.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>

struct FakeKernel::State {
    KernelTable table {};
    KernelTable const* host = nullptr;
    uint32_t pid = 0;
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

    static CallRecorder& recorder() { return *kernel; }

    static void sleep(uint32_t milliseconds)
    {
        recorder().noteSleep(milliseconds);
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
        CallRecorder::Call call = recorder().enter(*block);
        if (block->callNumber == KernelCall::debugWrite) {
            uint32_t length = std::min<uint32_t>(block->debugLength, 80);
            recorder().noteDebugText(reinterpret_cast<char const*>(block->transferBuffer), length);
        }
        // Listed before the call: some calls (ending the own thread) never return.
        recorder().list(call);
        if (call.handler)
            call.handler(*block); // sees the block as the caller left it
        else
            state().host->kernelCall();
        recorder().leave(call, *block);
        return 0;
    }

    static uint32_t signal(uint32_t waitHandle)
    {
        recorder().noteSignal();
        return state().host->signal(waitHandle);
    }

    static uint32_t wait(uint32_t waitHandle, uint32_t milliseconds)
    {
        recorder().noteWait();
        return state().host->wait(waitHandle, milliseconds);
    }

    static uint32_t machineCommand(uint32_t command, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        CallRecorder::MachineCommand handler = recorder().scriptedMachineCommand();
        return handler ? handler(command, a, b, c, d) : state().host->machineCommand(command, a, b, c, d);
    }

    static uint32_t machineQuery(uint32_t kind, void* out)
    {
        CallRecorder::MachineQuery handler = recorder().scriptedMachineQuery();
        return handler ? handler(kind, out) : state().host->machineQuery(kind, out);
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
    // Never destroyed: kernel threads and the runtime's objects use it until the end.
    static FakeKernel* kernel = [] {
        auto* made = new FakeKernel;
        FakeKernelEntries::kernel = made;
        // A test may name the packet and keep the log; otherwise the log is dropped.
        char const* packet = std::getenv("KORVANE_TEST_PACKET");
        char const* keptLog = std::getenv("KORVANE_TEST_LOG");
        std::string log = keptLog
            ? keptLog
            : TestKit::temporaryDirectory() + "/hostkernel-runtime-test-" + std::to_string(getpid()) + ".log";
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

KernelTable const* FakeKernel::table() const
{
    return &m_state->table;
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

size_t FakeKernel::liveSemaphores() const
{
    return HostKernel::hostSemCount();
}

void FakeKernel::defaultAnswer(KernelCallBlock& block)
{
    // The host kernel's own answer.
    KernelCallBlock* own = FakeKernelEntries::ownBlock();
    if (&block != own)
        return;
    m_state->host->kernelCall();
}
