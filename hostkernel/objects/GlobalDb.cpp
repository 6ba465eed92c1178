#include "hostkernel/objects/GlobalDb.h"

#include "hostkernel/objects/Process.h"
#include "runtime/Assert.h"

#include <cstring>
#include <new>

namespace HostKernel {

namespace {
_GlobalDb* theGlobalDb = nullptr;
}

_GlobalDb* _GlobalDb::create()
{
    auto* db = new (std::nothrow) _GlobalDb;
    if (!db)
        return nullptr;
    for (auto& table : db->tables) {
        table = new (std::nothrow) _ObjDb;
        if (!table || !table->isOk()) {
            delete db;
            return nullptr;
        }
    }
    return db;
}

_GlobalDb::~_GlobalDb()
{
    for (auto* table : tables)
        delete table;
}

uint32_t _GlobalDb::globalAdd(uint32_t kind, _RefObj* object)
{
    return kind < kindCount ? tables[kind]->add(object) : 0;
}

void _GlobalDb::globalRemove(uint32_t kind, uint32_t handle)
{
    if (kind < kindCount)
        tables[kind]->remove(handle);
}

_RefObj* _GlobalDb::globalGet(uint32_t kind, uint32_t handle) const
{
    return kind < kindCount ? tables[kind]->get(handle) : nullptr;
}

_RefObj* _GlobalDb::globalPeek(uint32_t kind, uint32_t handle) const
{
    return kind < kindCount ? tables[kind]->peek(handle) : nullptr;
}

uint32_t _GlobalDb::globalNext(uint32_t kind, uint32_t handle) const
{
    return kind < kindCount ? tables[kind]->next(handle) : 0;
}

uint32_t _GlobalDb::globalLiveCount(uint32_t kind) const
{
    return kind < kindCount ? tables[kind]->liveCount() : 0;
}

_GlobalDb& globalDb()
{
    if (!theGlobalDb)
        KORVANE_FATAL();
    return *theGlobalDb;
}

bool globalDbReady()
{
    return theGlobalDb != nullptr;
}

void setGlobalDb(_GlobalDb* db)
{
    theGlobalDb = db;
}

uint32_t objectStatistics(uint32_t code, uint32_t a, uint32_t b)
{
    switch (code) {
    case 0x14000:
        // No object keeps a live-object counter on this host.
        return 0;
    case 0x14001: {
        if (a >= kindCount || !theGlobalDb)
            return 0;
        auto* ref = static_cast<ProcRef*>(theGlobalDb->globalPeek(kindProcRef, b));
        if (!ref || !ref->process)
            return 0;
        return ref->process->table(a).liveCount();
    }
    case 0x14002:
        return kindCount;
    case 0x14003:
        return a < kindCount ? static_cast<uint32_t>(std::strlen(kindName(a))) : 0;
    case 0x14004: {
        if (a >= kindCount)
            return 0;
        char const* name = kindName(a);
        return b < std::strlen(name) ? static_cast<uint8_t>(name[b]) : 0;
    }
    default:
        return 0;
    }
}

}
