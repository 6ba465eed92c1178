/*
 * Creates, attaches and ends kernel threads, joining a host thread to its record, its two pages
 * and its ThdRef. createThread fills the call block before it resumes the host thread; threadStart
 * then puts the block and the record into thread-local storage and runs the start function.
 * attachCurrentThread makes the same set-up for a caller that is already running. Half-made
 * threads also go through endThread, which undoes whatever exists and keeps the process's
 * threadCount right.
 */
#include "hostkernel/objects/Thread.h"

#include "hostkernel/objects/ExceptionReport.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/posix/HostSemaphore.h"
#include "hostkernel/posix/HostTls.h"

#include <csetjmp>
#include <cstring>
#include <new>

namespace HostKernel {

namespace {

thread_local _Thd* currentThread = nullptr;

void threadStart(void* raw)
{
    auto* thread = static_cast<_Thd*>(raw);
    setTlsCallBlock(thread->block);
    setTlsLastError(0);
    currentThread = thread;
    FaultRecord fault;
    sigjmp_buf faultJump;
    // sigsetjmp answers 0 when called directly and nonzero when a jump comes back to it, so the
    // else branch runs after the start function has been abandoned. The argument 1 saves the
    // signal mask, which the jump then restores.
    if (sigsetjmp(faultJump, 1) == 0) {
        setUserFaultTarget(&faultJump, &fault);
        thread->startFunction(thread->block);
        // Both targets are locals of this function, so they are withdrawn before it returns
        // normally.
        setUserFaultTarget(nullptr, nullptr);
    } else {
        endFaultedThread(thread, fault);
    }
}

// Commits two zeroed pages in the process's regions, or none: when the second fails, the first is
// released.
bool setUpPages(_Thd* thread, _Proc* process)
{
    uint32_t blockPage = process->regions.commit(0, 4096, true);
    if (!blockPage)
        return false;
    uint32_t transferPage = process->regions.commit(0, 4096, true);
    if (!transferPage) {
        process->regions.release(blockPage);
        return false;
    }
    thread->block = reinterpret_cast<KernelCallBlock*>(blockPage);
    thread->transfer = reinterpret_cast<uint8_t*>(transferPage);
    KernelCallBlock* block = thread->block;
    block->kernelWord = blockPage;
    block->processId = process->pid;
    block->callNumber = 0xFFFFFFFFu;
    block->result = 0xFFFFFFFFu;
    block->errorCode = 0xFFFFFFFFu;
    block->transferBuffer = thread->transfer;
    thread->transfer[0] = 0;
    return true;
}

void copyThreadName(_Thd* thread, char const* name)
{
    if (name)
        std::strncpy(thread->name, name, sizeof thread->name - 1);
    // strncpy writes no terminator when the name fills its limit, so a name of 31 or more
    // characters is cut to 31 and ended here.
    thread->name[sizeof thread->name - 1] = 0;
}

}

_Thd* currentKernelThread()
{
    return currentThread;
}
void setCurrentKernelThread(_Thd* thread)
{
    currentThread = thread;
}

ThdRef::ThdRef(_Proc* owner, _Thd* target)
    : _Ref(kindThdRef, owner)
    , thread(target)
{
    // The count starts at 0, so a wait on it blocks until childEnded signals.
    childSem = hostSemCreate(0);
    if (!childSem)
        setFailed();
}

ThdRef::~ThdRef()
{
    if (childSem)
        hostSemClose(childSem);
}

void ThdRef::close()
{
    if (!valid)
        return;
    if (childSem) {
        hostSemClose(childSem);
        // awaitChild, childEnded and the destructor test for zero before they use the semaphore.
        childSem = 0;
    }
    invalidate();
    if (running)
        markEnd();
}

void ThdRef::markEnd()
{
    if (running && thread)
        requestThreadEnd(thread);
}

bool ThdRef::resume()
{
    if (!running || !thread || !thread->suspended)
        return false;
    // Cleared before the host thread resumes, so a second call answers false.
    thread->suspended = 0;
    return thread->winThread && thread->winThread->resume();
}

bool ThdRef::setPriority(uint32_t priority)
{
    // Accepted and ignored on this host.
    if (priority < 1 || priority > 31) {
        setTlsLastError(KernelError::outOfRange);
        return false;
    }
    return true;
}

void ThdRef::awaitChild(_Proc* child)
{
    awaitedChild = child;
    childExitCode = 0;
    // Takes up the signals left by an earlier child until a wait fails; a leftover one would let a
    // waiter through before this child has ended.
    while (childSem && hostSemWait(childSem, 0)) {}
}

void ThdRef::childResult(uint32_t& code, uint32_t& semaphore)
{
    if (!running) {
        code = 0;
        semaphore = 0;
        return;
    }
    code = childExitCode;
    semaphore = childSem;
}

void ThdRef::childEnded(_Proc* child, uint32_t code)
{
    // Only the child last named to awaitChild counts, and since awaitedChild is cleared below, a
    // repeated report does not signal twice.
    if (child != awaitedChild)
        return;
    // Stored before the signal, so that a woken waiter finds the code through childResult.
    childExitCode = code;
    awaitedChild = nullptr;
    if (childSem)
        hostSemSignal(childSem);
}

uint32_t createThread(_Proc* process, KernelThreadStart startFunction, uint32_t startArgument, uint32_t stackSize,
                      char const* name, bool startNow, uint32_t programEntry)
{
    if (process->dying) {
        setTlsLastError(KernelError::wrongState);
        return 0;
    }
    auto* thread = new (std::nothrow) _Thd;
    if (!thread)
        return 0;
    thread->process = process;
    thread->startFunction = startFunction;
    thread->programEntry = programEntry;
    copyThreadName(thread, name);
    if (!setUpPages(thread, process)) {
        delete thread;
        return 0;
    }
    KernelCallBlock* block = thread->block;
    block->startArgument = startArgument;
    setKernelBlockWord(block, KernelBlockOffset::startFunction, reinterpret_cast<uint32_t>(startFunction));
    setKernelBlockWord(block, KernelBlockOffset::programEntry, programEntry);
    setKernelBlockWord(block, KernelBlockOffset::kernelThread, reinterpret_cast<uint32_t>(thread));
    setKernelBlockWord(block, KernelBlockOffset::kernelProcess, reinterpret_cast<uint32_t>(process));
    thread->winThread = HostThread::create(threadStart, thread, stackSize);
    thread->thdRef = new (std::nothrow) ThdRef(process, thread);
    // Counted before the check, because endThread takes one off again. If the first thread of a
    // process fails here, the count goes from 0 to 1 and back to 0, and the process becomes the
    // one to remove.
    ++process->threadCount;
    if (!thread->winThread || !thread->thdRef || !thread->thdRef->isOk() || !thread->thdRef->registerHandles()) {
        endThread(thread);
        return 0;
    }
    block->threadId = thread->thdRef->localHandle;
    // Copied before the resume: once the thread runs it may end, and its record may be deleted
    // before this function returns.
    uint32_t handle = thread->thdRef->localHandle;
    if (startNow)
        thread->thdRef->resume();
    return handle;
}

_Thd* attachCurrentThread(_Proc* process, char const* name)
{
    auto* thread = new (std::nothrow) _Thd;
    if (!thread)
        return nullptr;
    thread->process = process;
    copyThreadName(thread, name);
    if (!setUpPages(thread, process)) {
        delete thread;
        return nullptr;
    }
    thread->winThread = HostThread::attachCurrent();
    thread->thdRef = new (std::nothrow) ThdRef(process, thread);
    // The caller is already running, so resume has to refuse this thread.
    thread->suspended = 0;
    ++process->threadCount;
    if (!thread->winThread || !thread->thdRef || !thread->thdRef->isOk() || !thread->thdRef->registerHandles()) {
        endThread(thread);
        return nullptr;
    }
    KernelCallBlock* block = thread->block;
    block->threadId = thread->thdRef->localHandle;
    setKernelBlockWord(block, KernelBlockOffset::kernelThread, reinterpret_cast<uint32_t>(thread));
    setKernelBlockWord(block, KernelBlockOffset::kernelProcess, reinterpret_cast<uint32_t>(process));
    // Set only after every step has succeeded, so a failed attach leaves no thread-local pointer
    // to a deleted record.
    setTlsCallBlock(block);
    setTlsLastError(0);
    currentThread = thread;
    return thread;
}

void endThread(_Thd* thread)
{
    _Proc* process = thread->process;
    // From here on markEnd and resume leave this thread alone, and close no longer asks for its
    // end.
    if (thread->thdRef)
        thread->thdRef->stop();
    bool attached = false;
    if (thread->winThread) {
        attached = thread->winThread->isAttached();
        // The host thread is terminated before its pages are released below, since it could still
        // be using them.
        thread->winThread->terminate();
        thread->winThread->release();
        thread->winThread = nullptr;
    }
    // An attached thread goes on running its own code: its pages stay.
    if (!attached) {
        if (thread->transfer)
            process->regions.release(reinterpret_cast<uint32_t>(thread->transfer));
        if (thread->block)
            process->regions.release(reinterpret_cast<uint32_t>(thread->block));
    }
    if (thread->thdRef) {
        // Cleared before the release: a ThdRef that is still held elsewhere must not point to the
        // record deleted below.
        thread->thdRef->thread = nullptr;
        thread->thdRef->release();
        thread->thdRef = nullptr;
    }
    // The first test keeps the count from wrapping below 0; the removal is requested only on the
    // step from 1 to 0.
    if (process->threadCount > 0 && --process->threadCount == 0)
        requestProcessRemoval(process);
    delete thread;
}

}
