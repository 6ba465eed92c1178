#pragma once

// Shared memory: the block itself (_ShMemRoot, in the global table; its handle
// there is the block's id) and a process's view of it (ShMem).

#include "hostkernel/base/KernelObject.h"
#include "hostkernel/objects/ResMgr.h"

namespace HostKernel {

class _ShMemRoot : public _RefObj {
public:
    _ShMemRoot()
        : _RefObj(kindShMemRoot)
    {
    }

    uint32_t address = 0;
    uint32_t memory = 0;
    uint32_t size = 0;
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t users = 1;
    uint8_t ownMemory = 0;
    _ResMgr perProcess { 32 }; // process id -> that process's open count

protected:
    ~_ShMemRoot() override;
};

class ShMem : public _Ref {
public:
    ShMem(_Proc* owner, _ShMemRoot* block);

    void close() override;
    virtual uint32_t address() const { return root->address; }
    virtual uint32_t size() const { return root->size; }
    virtual uint32_t id() const { return root->id; }

    _ShMemRoot* const root;

protected:
    ~ShMem() override;
};

}
