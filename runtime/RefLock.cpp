#include "runtime/RefLock.h"

#include "runtime/InternalMutex.h"

uint8_t refLockReady = 0;
uint8_t refLockHeldByWeak = 0;

namespace {
// Lives until the process ends: it holds one count that is never given back.
InternalMutex* referenceLock = nullptr;
}

bool refLockInit()
{
    Ref<InternalMutex> lock = InternalMutex::create();
    if (lock.isEmpty())
        return false;
    lock->incRef();
    referenceLock = lock.get();
    refLockReady = 1;
    return true;
}

void refLockAcquire()
{
    if (refLockReady)
        referenceLock->lock();
}

void refLockRelease()
{
    if (refLockReady)
        referenceLock->unlock();
}
