/*
 * Gives kernel objects their counted lifetime and enters a _Ref in its owner's table and the
 * global one. The release that drops the last count deletes the object, so addRef is only allowed
 * while a count is still held. After registerHandles both handles are set, or both are 0.
 */
#include "hostkernel/objects/KernelObject.h"

#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/Process.h"

#include "runtime/Assert.h"

namespace HostKernel {

namespace {

// Indexed by kind, so the order must follow the kind numbers: entry 4 is the port's, entry 12 the
// message's.
char const* const kindNames[kindCount] = {
    "none ", "ProcRef ", "ThdRef ", "Sem ", "Chn ", "ConRef ", "MsgRef ", "File ",
    "ShMem ", "_Proc ", "_Thd ", "_Con ", "_Msg ", "_File ", "_ShMemRoot ", "_ThdHelper ",
    "_ProcHelper ", "_IOMgr ", "_ResMgr ", "_ObjDb ", "PMem", "_PMemRoot", "_SecNode",
};

}

char const* kindName(uint32_t kind)
{
    return kind < kindCount ? kindNames[kind] : nullptr;
}

_RefObj::~_RefObj()
{
    KORVANE_ASSERT(refs.load() <= 1);
}

void _RefObj::addRef()
{
    uint32_t before = refs.fetch_add(1);
    KORVANE_ASSERT(before != 0);
    (void)before;
}

void _RefObj::release()
{
    uint32_t before = refs.fetch_sub(1);
    KORVANE_ASSERT(before != 0);
    // fetch_sub returns the old value, so just one caller sees 1 and deletes.
    if (before == 1)
        delete this;
}

bool _Ref::registerHandles()
{
    if (!owner)
        return false;
    localHandle = owner->table(kind).add(this);
    globalHandle = globalDb().globalAdd(kind, this);
    if (localHandle == 0 || globalHandle == 0) {
        unregisterHandles();
        return false;
    }
    return true;
}

void _Ref::unregisterHandles()
{
    // Removing an entry may drop the last table reference; keep the object alive
    // until both are gone.
    addRef();
    if (localHandle && owner)
        owner->table(kind).remove(localHandle);
    if (globalHandle)
        globalDb().globalRemove(kind, globalHandle);
    localHandle = 0;
    globalHandle = 0;
    release();
}

}
