// The runtime's port model (PortKernel) answered by the real host kernel: nothing
// is scripted, calls 1 to 10 go to the kernel, and the counts are the kernel's own
// (handles of the test process, messages alive), taken relative to the moment the
// PortKernel was made.
#include "runtime/tests/support/PortKernel.h"

#include "hostkernel/base/KernelObject.h"
#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/Message.h"
#include "hostkernel/tests/support/TestAttach.h"

namespace {

size_t portHandleCount()
{
    uint32_t pid = HostKernel::hostTestProcessId();
    HostKernel::kernelLock();
    size_t count = 0;
    for (uint32_t kind : { HostKernel::kindChn, HostKernel::kindConRef, HostKernel::kindMsgRef })
        count += HostKernel::objectStatistics(0x14001, kind, pid);
    HostKernel::kernelUnlock();
    return count;
}

}

struct PortKernel::State {
    size_t handlesBefore = 0;
    size_t messagesBefore = 0;
};

PortKernel::PortKernel(FakeKernel& kernel)
    : m_kernel(kernel)
    , m_state(std::make_shared<State>())
{
    m_state->handlesBefore = portHandleCount();
    m_state->messagesBefore = HostKernel::liveMessageCount();
}

PortKernel::~PortKernel()
{
    m_kernel.reset();
}

size_t PortKernel::openHandles() const
{
    size_t now = portHandleCount();
    return now > m_state->handlesBefore ? now - m_state->handlesBefore : 0;
}

size_t PortKernel::liveMessages() const
{
    size_t now = HostKernel::liveMessageCount();
    return now > m_state->messagesBefore ? now - m_state->messagesBefore : 0;
}
