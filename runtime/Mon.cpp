#include "runtime/Mon.h"

#include "runtime/Assert.h"
#include "runtime/Atomic.h"
#include "runtime/Thd.h"

Mon::Mon(Ref<Sem> const& semaphore)
    : m_semaphore(semaphore)
    , m_owner(0)
    , m_depth(0)
    , m_contenders(0)
{
}

Mon::~Mon()
{
    KORVANE_ASSERT(m_depth == 0);
}

Ref<Mon> Mon::create()
{
    Ref<Sem> semaphore = Sem::create(0);
    if (semaphore.isEmpty())
        return Ref<Mon>();
    return Ref<Mon>(new Mon(semaphore));
}

uint32_t Mon::lock()
{
    uint32_t const caller = Thd::currentId();
    // Other threads read the owner while it changes; only the caller's own
    // identifier can compare equal, and only the caller writes it.
    if (__atomic_load_n(&m_owner, __ATOMIC_RELAXED) != caller) {
        if (atomicIncrement(&m_contenders) != 0)
            m_semaphore->wait();
        __atomic_store_n(&m_owner, caller, __ATOMIC_RELAXED);
    }
    return ++m_depth;
}

void Mon::unlock()
{
    KORVANE_ASSERT(m_depth > 0 && __atomic_load_n(&m_owner, __ATOMIC_RELAXED) == Thd::currentId());
    if (--m_depth != 0)
        return;
    __atomic_store_n(&m_owner, 0u, __ATOMIC_RELAXED);
    if (atomicDecrement(&m_contenders) != 1)
        m_semaphore->signal();
}
