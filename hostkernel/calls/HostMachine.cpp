/*
 * Builds the KernelTable through which programs reach the host. Its slots point mostly to thin
 * wrappers that pass a call on to the thread-local, semaphore, machine and kernel-call code.
 * hostInitMachine must succeed before hostKernelTable gives out the table; until then it returns
 * null.
 */
#include "hostkernel/calls/HostMachine.h"

#include "hostkernel/calls/KernelEntry.h"
#include "hostkernel/machine/MachineCommands.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/posix/HostSemaphore.h"
#include "hostkernel/posix/HostThread.h"
#include "hostkernel/posix/HostTls.h"

#include <cerrno>
#include <ctime>
#include <mutex>

// Programs may call in with a stack aligned to less than the host's code expects, so the attribute
// realigns it on entry.
#define HOST_ENTRY extern "C" __attribute__((force_align_arg_pointer))

namespace HostKernel {

namespace {

KernelTable table;
bool machineReady = false;

HOST_ENTRY void entrySleep(uint32_t milliseconds)
{
    if (milliseconds == 0)
        return;
    // 1500 ms becomes 1 s and 500000000 ns, which keeps the nanoseconds below one billion.
    timespec span { static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L };
    // An interrupted nanosleep writes the time left into span, so the loop sleeps just the
    // remainder.
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {}
}

HOST_ENTRY uint32_t entryLastError(uint32_t code)
{
    // This one code asks for a read, so it can never be stored here as an error.
    if (code == kernelReadLastError)
        return tlsLastError();
    setTlsLastError(code);
    return code;
}

HOST_ENTRY KernelCallBlock* entryCallBlock()
{
    return tlsCallBlock();
}

HOST_ENTRY uint32_t entryKernelCall()
{
    return kernelCallEntry();
}

HOST_ENTRY uint32_t entrySignal(uint32_t handle)
{
    return hostSemSignal(handle) ? 1 : 0;
}

HOST_ENTRY uint32_t entryWait(uint32_t handle, uint32_t milliseconds)
{
    return hostSemWait(handle, milliseconds) ? 1 : 0;
}

HOST_ENTRY uint32_t entryMachineCommand(uint32_t command, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return machineCommand(command, a, b, c, d);
}

HOST_ENTRY uint32_t entryMachineQuery(uint32_t kind, void* out)
{
    return machineQuery(kind, out);
}

}

bool hostInitMachine()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        // The once_flag is spent even on failure, so later calls return false without a retry.
        if (!createKernelLock())
            return;
        table.sleep = entrySleep;
        table.lastError = entryLastError;
        table.callBlock = entryCallBlock;
        table.kernelCall = entryKernelCall;
        table.signal = entrySignal;
        table.wait = entryWait;
        table.machineCommand = entryMachineCommand;
        table.machineQuery = entryMachineQuery;
        HostThread::setUpSignals();
        setUpFaultSignals();
        bool started = startMonitor();
        ready = started;
        machineReady = started;
    });
    return ready;
}

KernelTable const* hostKernelTable()
{
    return machineReady ? &table : nullptr;
}

}
