#pragma once

#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"
#include "runtime/RefCount.h"
#include "runtime/WeakRefEntry.h"

#include <cstddef>
#include <cstdint>

// The base of every class: a strong count, a lock count (-1 once destroyed) and a
// list of weak references, all guarded by the one reference lock of the process.
// An object destroys itself in decRef when both counts are 0.
class OSCORE_API Object : public virtual RefCount {
public:
    Object();
    // A copy gets counts and a weak list of its own; assignment keeps the target's.
    Object(Object const& other);
    Object& operator=(Object const& other);
    virtual ~Object();

    void incRef() override;
    void decRef() override;
    void lockRef() override;
    void unlockRef() override;
    uint32_t counterRef() override;
    Ref<Object> obj() override;
    void insWeakRef(WeakRefEntry* entry) override;
    void delWeakRef(WeakRefEntry* entry) override;

    // Takes one count on the entry's object if it still lives (true); the caller
    // then owns that count.
    static bool lockWeakRef(WeakRefEntry* entry);

    // Objects live on the runtime heap. The allocation cannot throw, so a failed
    // one makes the new-expression answer null (and the creating function an
    // empty Ref) without running the constructor.
    static void* operator new(size_t size) noexcept;
    static void* operator new(size_t size, void* place) noexcept { return place; }
    static void operator delete(void* memory) noexcept;

    // The lock count without the lock (-1 once destroyed); for checks and tests.
    int32_t lockCountSnapshot() const;

private:
    uint32_t m_count;
    int32_t m_lockCount;
    WeakRefEntry* m_weakHead;
};
