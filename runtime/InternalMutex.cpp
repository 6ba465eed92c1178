/*
 * Builds a lock from an atomic counter and a semaphore that starts at 0, so an uncontended lock
 * needs no semaphore call.
 */
#include "runtime/InternalMutex.h"

#include "runtime/Atomic.h"

InternalMutex::InternalMutex(Ref<Sem> const& semaphore)
    : m_semaphore(semaphore)
    , m_contenders(0)
{
}

InternalMutex::~InternalMutex() = default;

Ref<InternalMutex> InternalMutex::create()
{
    Ref<Sem> semaphore = Sem::create(0);
    if (semaphore.isEmpty())
        return Ref<InternalMutex>();
    return Ref<InternalMutex>(new InternalMutex(semaphore));
}

void InternalMutex::lock()
{
    // An old count of 0 means the lock was free.
    if (atomicIncrement(&m_contenders) != 0)
        m_semaphore->wait();
}

void InternalMutex::unlock()
{
    // An old count above 1 means others are waiting; one signal lets one of them in.
    if (atomicDecrement(&m_contenders) != 1)
        m_semaphore->signal();
}
