/*
 * Creates a semaphore for the calling process and returns its handle and its wait handle in the
 * call block.
 */
#include "hostkernel/calls/KernelCalls.h"
#include "hostkernel/objects/Sem.h"
#include "hostkernel/posix/HostTls.h"

#include <new>

namespace HostKernel {

uint32_t callCreateSem(_Proc* process, _Thd*, KernelCallBlock* block)
{
    auto* created = new (std::nothrow) Sem(process, block->semInitialCount);
    // Checked in this order so one branch serves all three failures; only a failed allocation
    // leaves nothing to release.
    if (!created || !created->isOk() || !created->registerHandles()) {
        if (created)
            created->release();
        setTlsLastError(KernelError::resourceFailure);
        return 0;
    }
    block->semHandle = created->localHandle;
    block->semWaitHandle = created->winSem();
    created->release(); // the tables hold it
    return 1;
}

}
