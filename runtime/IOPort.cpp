#include "runtime/IOPort.h"

#include "runtime/KernelCall.h"

namespace {

uint32_t portIn(uint32_t port, uint32_t width)
{
    KernelCallBlock* block = KernelCall::block();
    block->ioPort = port;
    setKernelBlockWord(block, KernelBlockOffset::hwWidth, width);
    setKernelBlockWord(block, KernelBlockOffset::hwValue, 0);
    if (KernelCall::invoke(block, KernelCall::portIn) != 1)
        return 0;
    return kernelBlockWord(block, KernelBlockOffset::hwValue);
}

void portOut(uint32_t port, uint32_t width, uint32_t value)
{
    KernelCallBlock* block = KernelCall::block();
    block->ioPort = port;
    setKernelBlockWord(block, KernelBlockOffset::hwWidth, width);
    setKernelBlockWord(block, KernelBlockOffset::hwValue, value);
    KernelCall::invoke(block, KernelCall::portOut);
}

void portString(uint32_t number, uint32_t port, void const* buffer, uint32_t count)
{
    KernelCallBlock* block = KernelCall::block();
    block->ioPort = port;
    setKernelBlockWord(block, KernelBlockOffset::hwWidth, 2);
    setKernelBlockWord(block, KernelBlockOffset::hwAddress, reinterpret_cast<uint32_t>(buffer));
    setKernelBlockWord(block, KernelBlockOffset::hwCount, count);
    KernelCall::invoke(block, number);
}

}

bool IOPort::res(uint32_t first, bool flag, uint32_t count)
{
    KernelCallBlock* block = KernelCall::block();
    block->ioPort = first;
    block->ioPortFlag = flag ? 1 : 0;
    setKernelBlockWord(block, KernelBlockOffset::hwCount, count);
    return KernelCall::invoke(block, KernelCall::reservePorts) == 1;
}

void IOPort::unres(uint32_t first, uint32_t count)
{
    KernelCallBlock* block = KernelCall::block();
    block->ioPort = first;
    setKernelBlockWord(block, KernelBlockOffset::hwCount, count);
    KernelCall::invoke(block, KernelCall::releasePorts);
}

uint8_t IOPort::in8(uint32_t port)
{
    return uint8_t(portIn(port, 1));
}

uint16_t IOPort::in16(uint32_t port)
{
    return uint16_t(portIn(port, 2));
}

uint32_t IOPort::in32(uint32_t port)
{
    return portIn(port, 4);
}

void IOPort::out8(uint32_t port, uint8_t value)
{
    portOut(port, 1, value);
}

void IOPort::out16(uint32_t port, uint16_t value)
{
    portOut(port, 2, value);
}

void IOPort::out32(uint32_t port, uint32_t value)
{
    portOut(port, 4, value);
}

void IOPort::in16str(uint32_t port, void* buffer, uint32_t count)
{
    portString(KernelCall::portInString, port, buffer, count);
}

void IOPort::out16str(uint32_t port, void const* buffer, uint32_t count)
{
    portString(KernelCall::portOutString, port, buffer, count);
}
