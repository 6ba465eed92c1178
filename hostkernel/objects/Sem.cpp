/*
 * Ties a kernel object to a host semaphore, which the constructor creates and which close or the
 * destructor, whichever comes first, closes.
 */
#include "hostkernel/objects/Sem.h"

#include "hostkernel/objects/Process.h"
#include "hostkernel/posix/HostSemaphore.h"
#include "hostkernel/posix/HostTls.h"

namespace HostKernel {

Sem::Sem(_Proc* owner, uint32_t initialCount)
    : _Ref(kindSem, owner)
    , semaphore(hostSemCreate(initialCount))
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
    // Zero tells the destructor that nothing is left to close.
    semaphore = 0;
    setTlsLastError(keptError);
}

}
