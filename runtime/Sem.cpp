/*
 * Wraps a kernel semaphore in a counted object. Construction asks the kernel for it and keeps two
 * handles: waits and signals use one, and the destructor closes the other.
 */
#include "runtime/Sem.h"

#include "runtime/KernelCall.h"

namespace {
class SemImpl final : public Sem {
public:
    explicit SemImpl(uint32_t initialCount)
        : m_handle(0)
        , m_waitHandle(0)
    {
        lockRef();
        KernelCallBlock* block = KernelCall::block();
        block->semInitialCount = initialCount;
        // When the kernel refuses, both handles stay 0 and the destructor has nothing to close.
        if (KernelCall::invoke(block, KernelCall::createSem)) {
            m_handle = block->semHandle;
            m_waitHandle = block->semWaitHandle;
        }
        unlockRef();
    }

    ~SemImpl() override
    {
        if (m_handle)
            KernelCall::close(KernelHandleKind::semaphore, m_handle);
    }

    bool wait(uint32_t milliseconds) override { return KernelCall::table()->wait(m_waitHandle, milliseconds) != 0; }

    bool wait() override { return wait(kernelNoTimeout); }

    void signal() override { KernelCall::table()->signal(m_waitHandle); }

private:
    uint32_t m_handle;
    uint32_t m_waitHandle;
};
}

Ref<Sem> Sem::create(uint32_t initialCount)
{
    return Ref<Sem>(new SemImpl(initialCount));
}
