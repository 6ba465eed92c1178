#pragma once

// A kernel thread: a host thread with a kernel record and two private pages (its
// call block and its transfer buffer); ThdRef is how handles reach it.

#include "hostkernel/base/KernelObject.h"
#include "hostkernel/posix/HostThread.h"
#include "runtime/KernelInterface.h"

namespace HostKernel {

class _Thd;

class ThdRef : public _Ref {
public:
    ThdRef(_Proc* owner, _Thd* target);

    void close() override;
    virtual void markEnd();
    virtual bool resume();
    virtual void nothing() {}
    virtual bool setPriority(uint32_t priority);
    virtual void awaitChild(_Proc* child);
    virtual void childResult(uint32_t& code, uint32_t& semaphore);
    virtual void childEnded(_Proc* child, uint32_t code);
    virtual void stop() { running = 0; }

    uint8_t running = 1;
    _Thd* thread;
    _Proc* awaitedChild = nullptr;
    uint32_t childSem = 0;
    uint32_t childExitCode = 0;

protected:
    ~ThdRef() override;
};

class _Thd : public _Obj {
public:
    _Thd()
        : _Obj(kindThd)
    {
    }

    HostThread* winThread = nullptr;
    KernelCallBlock* block = nullptr;
    _Proc* process = nullptr;
    char name[32] = {};
    uint8_t* transfer = nullptr;
    uint8_t suspended = 1;
    ThdRef* thdRef = nullptr;
    // Kept here, not only in the block, which the program can write.
    KernelThreadStart startFunction = nullptr;
    uint32_t programEntry = 0;
};

// Creates a thread of the process (for the thread calls and for a process start):
// its pages, its host thread (suspended unless startNow) and its registered ThdRef.
// Answers the local ThdRef handle, or 0 (last error 0x8483 for a dying process).
uint32_t createThread(_Proc* process, KernelThreadStart startFunction, uint32_t startArgument, uint32_t stackSize,
                      char const* name, bool startNow, uint32_t programEntry);

// Gives the calling host thread, which the kernel did not start, a kernel thread
// record in the process. Null on failure.
_Thd* attachCurrentThread(_Proc* process, char const* name);

// Ends a thread (monitor thread, or a half-made thread): stops it, terminates its
// host thread, frees its pages, drops its ThdRef and deletes the record. The last
// thread of a process makes the process the one to remove.
void endThread(_Thd* thread);

// The kernel thread record of the calling host thread, or null.
_Thd* currentKernelThread();
void setCurrentKernelThread(_Thd* thread);

}
