/*
 * Reserves an interrupt line in the kernel and ties it to an object, whose destructor releases it.
 */
#include "runtime/IRQ.h"

#include "runtime/KernelCall.h"

Ref<IRQ> IRQ::res(uint32_t line, bool shared)
{
    if (line == 0)
        return {};
    KernelCallBlock* block = KernelCall::block();
    block->irqLine = line;
    block->irqFlag = shared ? 1 : 0;
    if (KernelCall::invoke(block, KernelCall::reserveIrq) != 1)
        return {};
    Ref<IRQ> irq(new IRQ(line));
    if (!irq) {
        // Without an object no destructor will release the line, so it is given back here. The
        // block is fetched and filled anew because making the object may have used it.
        block = KernelCall::block();
        block->irqLine = line;
        KernelCall::invoke(block, KernelCall::releaseIrq);
    }
    return irq;
}

IRQ::IRQ(uint32_t line)
    : m_line(line)
{
}

IRQ::~IRQ()
{
    KernelCallBlock* block = KernelCall::block();
    block->irqLine = m_line;
    KernelCall::invoke(block, KernelCall::releaseIrq);
}

bool IRQ::wait(uint32_t milliseconds)
{
    KernelCallBlock* block = KernelCall::block();
    block->irqLine = m_line;
    setKernelBlockWord(block, KernelBlockOffset::hwTimeout, milliseconds);
    // Any result but 1 answers false, so a timeout and a released line look the same to the
    // caller.
    return KernelCall::invoke(block, KernelCall::waitIrq) == 1;
}

uint32_t IRQ::line()
{
    return m_line;
}
