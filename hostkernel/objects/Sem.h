#pragma once

// A semaphore object: a handle to a host semaphore, whose own handle is what
// KernelTable::signal and KernelTable::wait take.

#include "hostkernel/base/KernelObject.h"

namespace HostKernel {

class Sem : public _Ref {
public:
    Sem(_Proc* owner, uint32_t initialCount);

    void close() override;
    virtual uint32_t winSem() const { return semaphore; }

protected:
    ~Sem() override;

private:
    uint32_t semaphore;
};

}
