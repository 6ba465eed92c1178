#pragma once

// Physically contiguous memory. Hosted, the host has no physical addresses and a
// block's physical address is 0; on a simulated machine a block is carved from
// the machine's RAM and its physical address is the machine's own. _PMemRoot is
// the block (global table; its handle is the id), PMem a process's view of it.

#include "hostkernel/base/KernelObject.h"
#include "hostkernel/objects/ResMgr.h"

namespace HostKernel {

class HardwareBus;

class _PMemRoot : public _RefObj {
public:
    _PMemRoot()
        : _RefObj(kindPMemRoot)
    {
    }

    uint32_t memory = 0;
    uint32_t size = 0;
    uint32_t physical = 0; // 0 hosted
    HardwareBus* bus = nullptr; // the machine whose RAM holds the block
    uint8_t flag = 0;
    uint32_t id = 0;
    uint32_t users = 1;
    _ResMgr perProcess { 32 }; // process id -> {open count, address}

protected:
    ~_PMemRoot() override;
};

class PMem : public _Ref {
public:
    PMem(_Proc* owner, _PMemRoot* block, uint32_t processAddress);

    void close() override;
    virtual uint32_t address() const { return mappedAddress; }
    virtual uint32_t physicalAddress() const { return root->physical; }
    virtual uint32_t size() const { return root->size; }
    virtual uint32_t id() const { return root->id; }

    _PMemRoot* const root;

protected:
    ~PMem() override;

private:
    uint32_t mappedAddress;
};

}
