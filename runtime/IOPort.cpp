/*
 * Turns each port operation into one numbered kernel call through the calling thread's call block.
 * Widths are given in bytes, and a result word of 1 means success. Failed reads get their value
 * from KernelCall::failedRead, which looks at the thread's last error, while failed writes are not
 * reported to the caller.
 */
#include "runtime/IOPort.h"

#include "runtime/KernelCall.h"
#include "runtime/Mem.h"

namespace {

// Answers the value word the kernel leaves in the block. On failure the answer depends on the
// width: with the hardware gone, a 1-byte read gives 0xFF and a 2-byte read 0xFFFF; otherwise it
// is 0.
uint32_t portIn(uint32_t port, uint32_t width)
{
    KernelCallBlock* block = KernelCall::block();
    block->ioPort = port;
    setKernelBlockWord(block, KernelBlockOffset::hwWidth, width);
    setKernelBlockWord(block, KernelBlockOffset::hwValue, 0);
    if (KernelCall::invoke(block, KernelCall::portIn) != 1)
        return KernelCall::failedRead(width);
    return kernelBlockWord(block, KernelBlockOffset::hwValue);
}

// The value travels as a full 32-bit word; the width tells the kernel how many bytes of it count.
void portOut(uint32_t port, uint32_t width, uint32_t value)
{
    KernelCallBlock* block = KernelCall::block();
    block->ioPort = port;
    setKernelBlockWord(block, KernelBlockOffset::hwWidth, width);
    setKernelBlockWord(block, KernelBlockOffset::hwValue, value);
    KernelCall::invoke(block, KernelCall::portOut);
}

constexpr uint32_t stringWidth = 2;

// True when the call went through.
bool portString(uint32_t number, uint32_t port, void const* buffer, uint32_t count)
{
    KernelCallBlock* block = KernelCall::block();
    block->ioPort = port;
    setKernelBlockWord(block, KernelBlockOffset::hwWidth, stringWidth);
    setKernelBlockWord(block, KernelBlockOffset::hwAddress, reinterpret_cast<uint32_t>(buffer));
    // The count is in 16-bit words, not bytes.
    setKernelBlockWord(block, KernelBlockOffset::hwCount, count);
    return KernelCall::invoke(block, number) == 1;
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
    // The buffer is filled only when the call failed because the hardware is gone; after other
    // failures it is not touched here. The last test keeps the byte count within 32 bits:
    // 0x7FFFFFFF words still fit, while 0x80000000 words would wrap to 0 bytes.
    if (!portString(KernelCall::portInString, port, buffer, count) && KernelCall::failedRead(stringWidth) != 0
        && count <= 0xFFFFFFFFu / stringWidth)
        Mem::fill8(buffer, count * stringWidth, 0xFF);
}

void IOPort::out16str(uint32_t port, void const* buffer, uint32_t count)
{
    portString(KernelCall::portOutString, port, buffer, count);
}
