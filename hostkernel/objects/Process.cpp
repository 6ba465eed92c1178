/*
 * Creates processes, answers queries about them and tears them down. A _Proc is paired with a
 * counted ProcRef that may outlive it: teardown clears `alive` and the pointer, so later queries
 * return false instead of reaching a deleted process. requestRemoval only records the process;
 * removeProcess then ends its threads, tells the parent thread and calls destroy, which empties
 * the handle tables, detaches the ProcRef and gives back the pid.
 */
#include "hostkernel/objects/Process.h"

#include "hostkernel/machine/MachineCommands.h"
#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/RelMap.h"
#include "hostkernel/objects/Thread.h"

#include <cstring>
#include <new>

namespace HostKernel {

// Only fills the monitor's slot, so the caller must hold the kernel lock and wake the monitor for
// the removal to happen.
bool ProcRef::requestRemoval()
{
    if (!alive || !process)
        return false;
    requestProcessRemoval(process);
    return true;
}

bool ProcRef::counter(uint32_t& out)
{
    if (!alive)
        return false;
    out = process->spareCounter;
    return true;
}

bool ProcRef::privilege(uint32_t& out)
{
    if (!alive)
        return false;
    out = process->privilege;
    return true;
}

bool ProcRef::memoryInfo(ProcessMemoryInfo& out)
{
    if (!alive)
        return false;
    // Whole 4096-byte pages, rounded down: 10000 bytes count as 2.
    out.reservedPages = process->reservedBytes() / 4096;
    out.zero = 0;
    out.threadCount = process->threadCount;
    return true;
}

bool ProcRef::copyName(char* destination, uint32_t capacity)
{
    if (!alive || capacity == 0)
        return false;
    char const* name = process->name ? process->name : "";
    // Leaves room for the terminator: capacity 8 copies at most 7 characters. Capacity 0 was
    // refused above, as 0 - 1 would wrap to a huge limit.
    uint32_t length = static_cast<uint32_t>(strnlen(name, capacity - 1));
    std::memcpy(destination, name, length);
    destination[length] = 0;
    return true;
}

bool ProcRef::createdTick(uint32_t& out)
{
    if (!alive)
        return false;
    out = process->createdTick;
    return true;
}

bool ProcRef::isProcess(_Proc* candidate)
{
    // A dead reference matches nothing, not even a null candidate.
    return alive && process == candidate;
}

bool ProcRef::handleCount(uint32_t kind, uint32_t& out)
{
    if (!alive || kind >= kindCount)
        return false;
    out = process->table(kind).liveCount();
    return true;
}

void _Proc::setName(char const* newName)
{
    size_t length = newName ? std::strlen(newName) : 0;
    // Copied before the old name is freed, so running out of memory keeps the old name, and
    // newName may point into it.
    auto* copy = new (std::nothrow) char[length + 1];
    if (!copy)
        return;
    if (length)
        std::memcpy(copy, newName, length);
    copy[length] = 0;
    delete[] name;
    name = copy;
}

_Proc* _Proc::create(char const* processName, uint32_t privilegeValue, ThdRef* parentThread, bool kernelOwn)
{
    auto* process = new (std::nothrow) _Proc;
    if (!process)
        return nullptr;
    process->setName(processName ? processName : "");
    process->privilege = privilegeValue;
    process->createdTick = machineCommand(0, 0, 0, 0, 0);
    process->procRef = new (std::nothrow) ProcRef(process);
    // setName reports no failure itself; a name that is still null shows that its allocation
    // failed.
    bool ok = process->name && process->procRef;
    for (auto& table : process->tables) {
        if (!ok)
            break;
        table = new (std::nothrow) _ObjDb;
        ok = table && table->isOk();
    }
    if (ok) {
        process->ioManager = new (std::nothrow) _IOMgr;
        ok = process->ioManager != nullptr;
    }
    // The kernel's own process gets no pid and no relation maps; destroy takes pid 0 to mean there
    // is nothing to undo.
    if (ok && !kernelOwn) {
        process->pid = globalDb().globalAdd(kindProcRef, process->procRef);
        ok = process->pid != 0 && relationMaps().addProcessAll(process->pid);
        // The pid was given out but the relation maps could not be extended, so the global entry
        // is taken back.
        if (!ok && process->pid) {
            globalDb().globalRemove(kindProcRef, process->pid);
            process->pid = 0;
        }
    }
    if (!ok) {
        // Detached before the release, since the ProcRef would otherwise point at the process
        // deleted below.
        if (process->procRef) {
            process->procRef->alive = 0;
            process->procRef->process = nullptr;
            process->procRef->release();
            process->procRef = nullptr;
        }
        delete process;
        return nullptr;
    }
    // Linked only when nothing can fail any more, so the failure path has no parent reference to
    // undo.
    if (parentThread) {
        parentThread->addRef();
        process->parentThread = parentThread;
        parentThread->awaitChild(process);
    }
    return process;
}

_Proc::~_Proc()
{
    for (auto* table : tables)
        delete table;
    delete ioManager;
    delete[] name;
}

void _Proc::releaseAllHandles()
{
    for (uint32_t kind = 0; kind < kindCount; ++kind) {
        if (!tables[kind])
            continue;
        _ObjDb& handles = *tables[kind];
        // Starts again from the first live handle each round, because closing one object may
        // remove others; it ends when the table is empty.
        while (uint32_t handle = handles.next(0)) {
            // Keeps the object alive once its table entry is gone, so that close can still run on
            // it.
            Held<_RefObj> object(handles.get(handle));
            if (auto* ref = dynamic_cast<_Ref*>(object.get())) {
                ref->unregisterHandles();
                ref->close();
            } else {
                handles.remove(handle);
            }
        }
    }
}

void _Proc::destroy(_Proc* process)
{
    if (process->parentThread) {
        process->parentThread->release();
        process->parentThread = nullptr;
    }
    process->releaseAllHandles();
    if (process->procRef) {
        process->procRef->alive = 0;
        process->procRef->process = nullptr;
        process->procRef->release();
        process->procRef = nullptr;
    }
    if (process->pid) {
        // The maps are keyed by the pid, so they are cleared before it is given back.
        relationMaps().removeProcessAll(process->pid);
        globalDb().globalRemove(kindProcRef, process->pid);
        process->pid = 0;
    }
    delete process;
}

void removeProcess(_Proc* process)
{
    // Marks the reference dead while the process still exists, and stores the exit code where it
    // can be read after the process is gone.
    if (!process->dying) {
        process->dying = 1;
        if (process->procRef) {
            process->procRef->alive = 0;
            process->procRef->exitCode = process->exitCode;
        }
    }
    // End the threads one by one through their handles.
    _ObjDb& threads = process->table(kindThdRef);
    while (uint32_t handle = threads.next(0)) {
        Held<ThdRef> ref(static_cast<ThdRef*>(threads.get(handle)));
        ref->unregisterHandles();
        ref->close();
        // Closing a reference may leave a thread in the monitor's slot. It is ended at once, since
        // the slot holds one request and the next round could overwrite it.
        if (_Thd* thread = pendingThreadEnd()) {
            clearThreadEnd();
            endThread(thread);
        }
    }
    // The parent is told while the process is still intact. Clearing the pointer keeps destroy
    // from releasing the parent a second time.
    if (process->parentThread) {
        process->parentThread->childEnded(process, process->exitCode);
        process->parentThread->release();
        process->parentThread = nullptr;
    }
    _Proc::destroy(process);
}

namespace {

// Null until setSelfProcess is called.
_Proc* kernelProcess = nullptr;

}

_Proc* selfProcess()
{
    return kernelProcess;
}
void setSelfProcess(_Proc* process)
{
    kernelProcess = process;
}

}
