/*
 * Counts references to an object and deletes it when decRef drops the last one, guarding the
 * counts and the weak list with one shared lock. m_lockCount is a separate hold that keeps decRef
 * from deleting, and becomes destroyed once deletion starts. decRef clears the weak targets under
 * that lock, so lockWeakRef either gains a counted reference or finds null.
 */
#include "runtime/Object.h"

#include "runtime/Assert.h"
#include "runtime/Heap.h"
#include "runtime/KernelCall.h"
#include "runtime/RefLock.h"

namespace {
constexpr int32_t destroyed = -1;

// The thread (known by its call block) whose lockWeakRef holds the reference lock
// while refLockHeldByWeak is set; any other thread still takes the lock.
KernelCallBlock* weakLockHolder = nullptr;

// Until refLockReady is set, nullptr stands for the caller on both sides of the comparison in
// lockHeldByThisThread, so it still matches.
KernelCallBlock* currentThread()
{
    return refLockReady ? KernelCall::block() : nullptr;
}

bool lockHeldByThisThread()
{
    if (!__atomic_load_n(&refLockHeldByWeak, __ATOMIC_ACQUIRE))
        return false;
    return __atomic_load_n(&weakLockHolder, __ATOMIC_ACQUIRE) == currentThread();
}
}

Object::Object()
    : m_count(0)
    , m_lockCount(0)
    , m_weakHead(nullptr)
{
}

// A copy is a new object: it starts with no references, no hold and no weak entries. Assignment
// likewise leaves the target's own bookkeeping alone.
Object::Object(Object const&)
    : RefCount()
    , m_count(0)
    , m_lockCount(0)
    , m_weakHead(nullptr)
{
}

Object& Object::operator=(Object const&)
{
    return *this;
}

Object::~Object() = default;

void Object::incRef()
{
    bool const takeLock = !lockHeldByThisThread();
    if (takeLock)
        refLockAcquire();
    if (m_lockCount == destroyed) {
        // Reviving a destroyed object is a programming error; the count stays.
        KORVANE_FATAL();
    }
    ++m_count;
    if (takeLock)
        refLockRelease();
}

void Object::decRef()
{
    refLockAcquire();
    KORVANE_ASSERT(m_count > 0 && m_lockCount != destroyed);
    --m_count;
    if (m_count != 0 || m_lockCount != 0) {
        refLockRelease();
        return;
    }
    for (WeakRefEntry* entry = m_weakHead; entry; entry = entry->next)
        entry->target = nullptr;
    // Marked before the lock is released, so that incRef, lockRef and unlockRef can recognise the
    // object while its destructor runs.
    m_lockCount = destroyed;
    refLockRelease();
    // Outside the lock: the destructor may drop further references.
    delete this;
}

void Object::lockRef()
{
    refLockAcquire();
    if (m_lockCount != destroyed)
        ++m_lockCount;
    refLockRelease();
}

// Dropping the last hold deletes nothing, even at a reference count of 0; only decRef deletes.
void Object::unlockRef()
{
    refLockAcquire();
    KORVANE_ASSERT(m_lockCount != 0);
    if (m_lockCount != destroyed)
        --m_lockCount;
    refLockRelease();
}

uint32_t Object::counterRef()
{
    return m_count;
}

Ref<Object> Object::obj()
{
    return Ref<Object>(this);
}

void Object::insWeakRef(WeakRefEntry* entry)
{
    refLockAcquire();
    entry->target = static_cast<RefCount*>(this);
    if (!m_weakHead) {
        entry->prev = nullptr;
        entry->next = nullptr;
        m_weakHead = entry;
    } else {
        // New entries go in behind the head, which stays first: inserting A, B, C gives A, C, B.
        WeakRefEntry* head = m_weakHead;
        entry->next = head->next;
        if (head->next)
            head->next->prev = entry;
        entry->prev = head;
        head->next = entry;
    }
    refLockRelease();
}

void Object::delWeakRef(WeakRefEntry* entry)
{
    refLockAcquire();
    // An entry without a target is left alone, since its links may lead into a list that is gone.
    if (entry->target) {
        if (entry == m_weakHead) {
            m_weakHead = entry->next;
            if (m_weakHead)
                m_weakHead->prev = nullptr;
        } else {
            if (entry->prev)
                entry->prev->next = entry->next;
            if (entry->next)
                entry->next->prev = entry->prev;
        }
        entry->target = nullptr;
    }
    refLockRelease();
}

bool Object::lockWeakRef(WeakRefEntry* entry)
{
    refLockAcquire();
    RefCount* target = entry->target;
    if (target) {
        // The holder is stored before the flag and cleared after it, so a thread that sees the
        // flag does not miss the holder. incRef then skips taking the lock this thread already
        // has.
        __atomic_store_n(&weakLockHolder, currentThread(), __ATOMIC_RELEASE);
        __atomic_store_n(&refLockHeldByWeak, 1, __ATOMIC_RELEASE);
        target->incRef();
        __atomic_store_n(&refLockHeldByWeak, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&weakLockHolder, nullptr, __ATOMIC_RELEASE);
    }
    refLockRelease();
    return target != nullptr;
}

int32_t Object::lockCountSnapshot() const
{
    return m_lockCount;
}

// Being noexcept, a null result makes the new expression yield null without running the
// constructor.
void* Object::operator new(size_t size) noexcept
{
    return Heap::alloc(size);
}

void Object::operator delete(void* memory) noexcept
{
    Heap::free(memory);
}
