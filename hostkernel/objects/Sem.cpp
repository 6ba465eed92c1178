#include "hostkernel/objects/Sem.h"

#include "hostkernel/calls/KernelCalls.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/posix/HostSemaphore.h"
#include "hostkernel/posix/HostTls.h"

#include <new>

namespace HostKernel {

Sem::Sem(_Proc* owner, uint32_t initialCount) : _Ref(kindSem, owner), semaphore(hostSemCreate(initialCount))
{
    if (!semaphore)
        setFailed();
}

Sem::~Sem()
{
    if (semaphore)
        hostSemClose(semaphore);
}

void Sem::close()
{
    invalidate();
    if (!semaphore)
        return;
    uint32_t keptError = tlsLastError();
    hostSemClose(semaphore);
    semaphore = 0;
    setTlsLastError(keptError);
}

uint32_t callCreateSem(_Proc* process, _Thd*, KernelCallBlock* block)
{
    auto* created = new (std::nothrow) Sem(process, block->semInitialCount);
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
