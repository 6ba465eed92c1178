#pragma once

#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/Sem.h"

#include <cstdint>

// The runtime's own lock behind the reference lock and the heap: a counter of
// contenders and a semaphore for the ones that must wait. Not recursive.
class OSCORE_API InternalMutex : public Object {
public:
    static Ref<InternalMutex> create();

    virtual void lock();
    virtual void unlock();

    ~InternalMutex() override;

private:
    explicit InternalMutex(Ref<Sem> const& semaphore);

    Ref<Sem> m_semaphore;
    int32_t m_contenders;
};
