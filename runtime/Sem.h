#pragma once

#include "runtime/Object.h"
#include "runtime/OscoreApi.h"

#include <cstdint>

// A counting semaphore owned by the kernel (KernelCall::createSem); waits and
// signals go straight to the KernelTable with its wait handle.
class OSCORE_API Sem : public Object {
public:
    static Ref<Sem> create(uint32_t initialCount);

    // True when taken, false on time-out; 0xFFFFFFFF waits without end.
    virtual bool wait(uint32_t milliseconds) = 0;
    virtual bool wait() = 0;
    virtual void signal() = 0;
};
