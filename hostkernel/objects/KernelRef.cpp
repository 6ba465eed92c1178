#include "hostkernel/base/KernelObject.h"

#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/Process.h"

namespace HostKernel {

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
