/*
 * Takes a program's kernel call from its entry to its result. kernelCallEntry finds the calling
 * thread's record, takes the kernel lock and arms a jump target for faults; dispatch then looks
 * the number up in a fixed table and runs the handler. A fault in a handler comes back to
 * kernelCallEntry, which fails the call and requests the removal of the process. Afterwards the
 * lock is either released or left held while the monitor is woken, and an ending thread parks
 * instead of returning.
 */
#include "hostkernel/calls/KernelEntry.h"

#include "hostkernel/calls/KernelCalls.h"
#include "hostkernel/machine/HostFormat.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/Thread.h"
#include "hostkernel/posix/HostThread.h"
#include "hostkernel/posix/HostTls.h"

#include <csetjmp>

namespace HostKernel {

namespace {

// Call numbers must stay below this; the constructor does not check its indexes.
constexpr uint32_t handlerCount = 160;

// Maps call numbers to handlers. Slots start null and those left unassigned stay so, which
// dispatch takes as an unknown call; a new handler therefore has to be entered here as well as
// declared.
struct HandlerTable {
    KernelHandler entries[handlerCount] = {};

    HandlerTable()
    {
        entries[KernelCall::registerPort] = callRegisterPort;
        entries[KernelCall::receivePortEvent] = callReceivePortEvent;
        entries[KernelCall::connectPort] = callConnectPort;
        entries[KernelCall::sendMessage] = callSendMessage;
        entries[KernelCall::connectionAlive] = callConnectionAlive;
        entries[KernelCall::connectionSignal] = callConnectionSignal;
        entries[KernelCall::createMessage] = callCreateMessage;
        entries[KernelCall::openMessage] = callOpenMessage;
        entries[KernelCall::replyMessage] = callReplyMessage;
        entries[KernelCall::pollReply] = callPollReply;
        entries[KernelCall::closeHandle] = callCloseHandle;
        entries[KernelCall::handleObject] = callHandleObject;
        entries[KernelCall::createThread] = callCreateThread;
        entries[KernelCall::startThread] = callStartThread;
        entries[KernelCall::setThreadPriority] = callSetThreadPriority;
        entries[KernelCall::endThread] = callEndThread;
        entries[KernelCall::reserveIrq] = callReserveIrq;
        entries[KernelCall::releaseIrq] = callReleaseIrq;
        entries[KernelCall::waitIrq] = callWaitIrq;
        entries[KernelCall::createShMem] = callCreateShMem;
        entries[KernelCall::openShMem] = callOpenShMem;
        entries[KernelCall::reserveAddressSpace] = callReserveAddressSpace;
        entries[KernelCall::releaseAddressSpace] = callReleaseAddressSpace;
        entries[KernelCall::mapShMem] = callMapShMem;
        entries[KernelCall::createSem] = callCreateSem;
        entries[KernelCall::vmemAlloc] = callVmemAlloc;
        entries[KernelCall::vmemFree] = callVmemFree;
        entries[KernelCall::vmemCommit] = callVmemCommit;
        entries[KernelCall::vmemRelease] = callVmemRelease;
        entries[KernelCall::vmemMapPhysical] = callMapPhysical;
        entries[KernelCall::openEmbFile] = callOpenEmbFile;
        entries[KernelCall::readEmbFile] = callReadEmbFile;
        entries[KernelCall::seekEmbFile] = callSeekEmbFile;
        entries[KernelCall::embFileSize] = callEmbFileSize;
        entries[KernelCall::embFilePosition] = callEmbFilePosition;
        entries[KernelCall::createProcess] = callCreateProcess;
        entries[KernelCall::currentProcess] = callCurrentProcess;
        entries[KernelCall::killProcess] = callKillProcess;
        entries[KernelCall::nextProcess] = callNextProcess;
        entries[KernelCall::processInfo] = callProcessInfo;
        entries[KernelCall::startParameters] = callStartParameters;
        entries[KernelCall::exitProcess] = callExitProcess;
        entries[KernelCall::childExit] = callChildExit;
        entries[KernelCall::sysInfo] = callSysInfo;
        entries[KernelCall::debugWrite] = callDebugWrite;
        entries[KernelCall::sysCommand] = callSysCommand;
        entries[KernelCall::hostDriveCount] = callHostDriveCount;
        entries[KernelCall::hostDriveInfo] = callHostDriveInfo;
        entries[130] = callStubZero;
        entries[131] = callStubZero;
        entries[KernelCall::reservePorts] = callReservePorts;
        entries[KernelCall::releasePorts] = callReleasePorts;
        entries[KernelCall::portIn] = callPortIn;
        entries[KernelCall::portOut] = callPortOut;
        entries[KernelCall::portInString] = callPortInString;
        entries[KernelCall::portOutString] = callPortOutString;
        entries[KernelCall::registerRead] = callRegisterRead;
        entries[KernelCall::registerWrite] = callRegisterWrite;
        entries[KernelCall::createPMem] = callCreatePMem;
        entries[KernelCall::openPMem] = callOpenPMem;
        entries[KernelCall::mapPMem] = callMapPMem;
        entries[KernelCall::findPciClass] = callFindPciClass;
        entries[KernelCall::findPciIds] = callFindPciIds;
        entries[KernelCall::pciFunctionInfo] = callPciFunctionInfo;
        entries[KernelCall::pciConfigRead] = callPciConfigRead;
        entries[KernelCall::pciConfigWrite] = callPciConfigWrite;
    }
};

HandlerTable const handlers;

}

void dispatch(uint32_t number, _Proc* process, _Thd* thread, KernelCallBlock* block)
{
    // Cleared first, so the error copied after the handler is this call's own and not left from an
    // earlier one.
    setTlsLastError(0);
    block->result = 0;
    block->errorCode = 0;
    uint32_t value = 0;
    // Number 200 fails the bound and a number with an empty slot fails the second test; both leave
    // result and error at 0.
    if (number < handlerCount && handlers.entries[number])
        value = handlers.entries[number](process, thread, block);
    // Overwrites whatever the handler put in errorCode or result itself, so it has to use
    // setTlsLastError and its return value.
    block->errorCode = tlsLastError();
    block->result = value;
}

uint32_t kernelCallEntry()
{
    // The kernel trusts only its own records of the caller, never the words of the
    // block that the program can write.
    _Thd* thread = currentKernelThread();
    if (!thread)
        return 0;
    KernelCallBlock* block = thread->block;
    _Proc* process = thread->process;
    // Copied once, so the bound check and the table lookup see the same number even if the program
    // rewrites its block meanwhile.
    uint32_t number = block->callNumber;

    kernelLock();
    sigjmp_buf faultJump;
    // Not saving the signal mask saves a system call per kernel call: the fault
    // handlers leave the mask as it was.
    if (sigsetjmp(faultJump, 0) == 0) {
        // faultJump lives in this frame, so the target has to be cleared on both paths before the
        // function returns.
        setFaultTarget(&faultJump);
        // number, process and block are not changed after sigsetjmp, which is what keeps their
        // values defined in the fault branch.
        dispatch(number, process, thread, block);
        setFaultTarget(nullptr);
    } else {
        // A fault inside a handler: the call fails and the calling process goes.
        setFaultTarget(nullptr);
        resetTerminationGuards();
        hostPrint("exception in system monitor service = %w???\n", number);
        setTlsLastError(handlerFaultError);
        // The jump skips the end of dispatch, so the result and error are stored here.
        block->result = 0;
        block->errorCode = handlerFaultError;
        requestProcessRemoval(process);
    }
    // Both questions are settled while the lock is still held; once the monitor is woken or the
    // lock released, other threads may change the answers.
    bool monitorWork = pendingThreadEnd() || pendingProcessRemoval();
    bool ending = pendingThreadEnd() == thread || pendingProcessRemoval() == process;
    // With an end or removal pending, this function does not unlock before waking the monitor, so
    // no other kernel call gets in between here.
    if (monitorWork)
        wakeMonitor();
    else
        kernelUnlock();
    // Parking comes last, since a parked thread could no longer wake the monitor.
    if (ending)
        HostThread::parkCurrent();
    return 0;
}

}
