#include "hostkernel/base/KernelObject.h"

#include "runtime/Assert.h"

namespace HostKernel {

namespace {

char const* const kindNames[kindCount] = {
    "none ",        "ProcRef ", "ThdRef ",  "Sem ",    "Chn ",  "ConRef ",   "MsgRef ",     "File ",
    "ShMem ",       "_Proc ",   "_Thd ",    "_Con ",   "_Msg ", "_File ",    "_ShMemRoot ", "_ThdHelper ",
    "_ProcHelper ", "_IOMgr ",  "_ResMgr ", "_ObjDb ", "PMem",  "_PMemRoot", "_SecNode",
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
    if (before == 1)
        delete this;
}

}
