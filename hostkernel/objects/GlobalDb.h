#pragma once

// The global object database: one handle table per kind. Process ids are the
// handles of the kind-1 table.

#include "hostkernel/base/ObjDb.h"

namespace HostKernel {

class _GlobalDb {
public:
    // Null when a table cannot be made.
    static _GlobalDb* create();
    ~_GlobalDb();

    uint32_t globalAdd(uint32_t kind, _RefObj* object);
    void globalRemove(uint32_t kind, uint32_t handle);
    _RefObj* globalGet(uint32_t kind, uint32_t handle) const; // with a reference
    _RefObj* globalPeek(uint32_t kind, uint32_t handle) const; // without one
    uint32_t globalNext(uint32_t kind, uint32_t handle) const;
    uint32_t globalLiveCount(uint32_t kind) const;

private:
    _GlobalDb() = default;
    _ObjDb* tables[kindCount] = {};
};

// The kernel's one global database (made by the start-up); dies when used earlier.
_GlobalDb& globalDb();
bool globalDbReady();
void setGlobalDb(_GlobalDb* db);

// Object statistics of KernelCall::sysCommand (code and its arguments).
uint32_t objectStatistics(uint32_t code, uint32_t a, uint32_t b);

}
