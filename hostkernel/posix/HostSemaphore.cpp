/*
 * Keeps counting semaphores as reference-counted objects in a handle table behind one mutex.
 * Signal and wait look the handle up with take, use the sem_t with the table unlocked, then give
 * the reference back with drop. So a blocked waiter does not hold up calls on other handles, and a
 * close meanwhile does not free the semaphore under it. take and drop must pair up on the same
 * thread, which has a single blocking-reference slot.
 */
#include "hostkernel/posix/HostSemaphore.h"

#include "hostkernel/base/ObjDb.h"
#include "hostkernel/posix/HostThread.h"

#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>
#include <semaphore.h>

namespace HostKernel {

namespace {

class HostSem : public _RefObj {
public:
    HostSem()
        : _RefObj(kindNone)
    {
    }
    ~HostSem() override { sem_destroy(&semaphore); }
    sem_t semaphore;
};

std::mutex& tableLock()
{
    static auto* lock = new std::mutex; // lives as long as the host
    return *lock;
}

_ObjDb& table()
{
    static _ObjDb* handles = new _ObjDb; // lives as long as the host
    return *handles;
}

// The semaphore with one reference, or null. The reference is noted as the
// thread's blocking reference at once, so an ending thread drops it.
HostSem* take(uint32_t handle)
{
    // Declared before the lock so that it is destroyed after it: the guard's end may jump to the
    // thread's base, and the mutex must be unlocked by then.
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(tableLock());
    auto* semaphore = static_cast<HostSem*>(table().get(handle));
    setBlockingReference(semaphore);
    return semaphore;
}

void drop(HostSem* semaphore)
{
    // Clearing the slot and releasing form one guarded step; a termination between them would lose
    // the reference.
    TerminationGuard guard;
    setBlockingReference(nullptr);
    semaphore->release();
}

}

uint32_t hostSemCreate(uint32_t initialCount)
{
    if (initialCount > hostSemaphoreMaximum)
        return 0;
    auto* created = new (std::nothrow) HostSem;
    if (!created)
        return 0;
    if (sem_init(&created->semaphore, 0, initialCount) != 0) {
        created->release();
        return 0;
    }
    uint32_t handle;
    {
        TerminationGuard guard;
        std::lock_guard<std::mutex> hold(tableLock());
        handle = table().add(created);
    }
    created->release(); // the table holds it now (or nobody)
    return handle;
}

bool hostSemClose(uint32_t handle)
{
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(tableLock());
    if (!table().peek(handle))
        return false;
    table().remove(handle);
    return true;
}

bool hostSemSignal(uint32_t handle)
{
    HostSem* semaphore = take(handle);
    if (!semaphore)
        return false;
    bool posted = sem_post(&semaphore->semaphore) == 0;
    drop(semaphore);
    return posted;
}

bool hostSemWait(uint32_t handle, uint32_t milliseconds)
{
    HostSem* semaphore = take(handle);
    if (!semaphore)
        return false;
    int result;
    if (milliseconds == 0xFFFFFFFFu) {
        while ((result = sem_wait(&semaphore->semaphore)) != 0 && errno == EINTR) {}
    } else {
        timespec deadline;
        // The deadline is absolute, so a retry after EINTR does not lengthen the wait.
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        // tv_nsec must stay below one second or the wait fails with EINVAL: 1500 ms from 10.7 s
        // gives 11 s and 1200000000 ns, carried to 12 s and 200000000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        while ((result = sem_clockwait(&semaphore->semaphore, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {}
    }
    drop(semaphore);
    return result == 0;
}

uint32_t hostSemCount()
{
    TerminationGuard guard;
    std::lock_guard<std::mutex> hold(tableLock());
    return table().liveCount();
}

}
