#include "hostkernel/tests/support/TestAttach.h"

#include "hostkernel/boot/HostStart.h"
#include "hostkernel/calls/HostMachine.h"
#include "hostkernel/machine/HostLog.h"
#include "hostkernel/machine/PacketSource.h"
#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/posix/HostThread.h"
#include "hostkernel/posix/HostTls.h"

#include <mutex>

namespace HostKernel {

KernelTable const* hostAttachTestThread(char const* processName, char const* packetPath, char const* logPath)
{
    static std::once_flag once;
    std::call_once(once, [&] {
        if (logPath)
            hostLogOpen(logPath);
        if (packetPath)
            setPacketSource(packetPath, true);
        if (hostInitMachine())
            hostStartKernel();
    });
    if (!hostKernelTable() || !selfProcess() || currentKernelThread())
        return nullptr;
    kernelLock();
    _Proc* process = _Proc::create(processName, 1, nullptr, false);
    _Thd* thread = process ? attachCurrentThread(process, "main") : nullptr;
    if (process && !thread) {
        requestProcessRemoval(process);
        wakeMonitor();
        kernelLock();
    }
    kernelUnlock();
    return thread ? hostKernelTable() : nullptr;
}

KernelTable const* hostJoinTestProcess(uint32_t pid)
{
    if (!hostKernelTable() || !globalDbReady() || currentKernelThread())
        return nullptr;
    kernelLock();
    auto* ref = static_cast<ProcRef*>(globalDb().globalPeek(kindProcRef, pid));
    _Thd* thread = ref && ref->alive && ref->process ? attachCurrentThread(ref->process, "joined") : nullptr;
    kernelUnlock();
    return thread ? hostKernelTable() : nullptr;
}

void hostDetachTestThread()
{
    _Thd* thread = currentKernelThread();
    if (!thread)
        return;
    // The monitor frees this thread's host record; forget it first.
    HostThread::forgetCurrent();
    kernelLock();
    requestProcessRemoval(thread->process);
    wakeMonitor();
    // The monitor releases the lock when the process is gone.
    kernelLock();
    kernelUnlock();
    setCurrentKernelThread(nullptr);
    setTlsCallBlock(nullptr);
}

uint32_t hostTestProcessId()
{
    _Thd* thread = currentKernelThread();
    return thread ? thread->process->pid : 0;
}

}
