#include "hostkernel/objects/ExceptionReport.h"

#include "hostkernel/machine/HostFormat.h"
#include "hostkernel/machine/ProgramImage.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/posix/HostThread.h"

namespace HostKernel {

void writeExceptionReport(FaultRecord const& fault, char const* processName, char const* threadName)
{
    hostPrint("exception in user code???\n");
    hostPrint("proc name = %t\n", processName ? processName : "");
    hostPrint("Expection Info\n");
    hostPrint("adr   = %hw\n", fault.address);
    hostPrint("code  = %hw\n", fault.code);
    hostPrint("flags = %hw\n", fault.flags);
    if (fault.code == ExceptionCode::accessViolation) {
        hostPrint("faulttype = %hw\n", fault.access);
        hostPrint("faultadr = %hw\n", fault.faultAddress);
    }
    hostPrint("regs:");
    hostPrint("eax = %hw\n", fault.eax);
    hostPrint("ebx = %hw\n", fault.ebx);
    hostPrint("ecx = %hw\n", fault.ecx);
    hostPrint("edx = %hw\n", fault.edx);
    hostPrint("esi = %hw\n", fault.esi);
    hostPrint("edi = %hw\n", fault.edi);
    hostPrint("eip = %hw\n", fault.eip);
    hostPrint("ebp = %hw\n", fault.ebp);
    hostPrint("esp = %hw\n", fault.esp);
    hostPrint("eflags = %hw\n", fault.eflags);
    hostPrint("thd name = %t\n", threadName ? threadName : "");
    // Where in which image, for a debugger.
    LoadedImage image;
    if (findLoadedImage(fault.address, image))
        hostPrint("image = %t, offset = %hw\n", image.name, fault.address - image.base);
}

void endFaultedThread(_Thd* thread, FaultRecord const& fault)
{
    resetTerminationGuards();
    kernelLock();
    _Proc* process = thread->process;
    writeExceptionReport(fault, process->name, thread->name);
    // The process ends as if it had exited with the exception code.
    process->exitCode = fault.code;
    requestThreadEnd(thread);
    requestProcessRemoval(process);
    wakeMonitor();
    HostThread::parkCurrent();
}

}
