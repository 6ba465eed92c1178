/*
 * Reads and writes device registers by asking the kernel: an access fills the call block with
 * address, width in bytes and value, then invokes the matching call. The 8, 16 and 32-bit entry
 * points differ in the width they pass (1, 2 or 4), and the narrow reads cut the answer to that
 * size. A refused read gets its value from KernelCall::failedRead.
 */
#include "runtime/RegisterWindow.h"

#include "runtime/KernelCall.h"

namespace {

uint32_t registerRead(void const* mapped, uint32_t offset, uint32_t width)
{
    KernelCallBlock* block = KernelCall::block();
    // The kernel gets one absolute address: a window mapped at 0xD0000000 with offset 0x10 is sent
    // as 0xD0000010.
    setKernelBlockWord(block, KernelBlockOffset::hwAddress, reinterpret_cast<uint32_t>(mapped) + offset);
    setKernelBlockWord(block, KernelBlockOffset::hwWidth, width);
    setKernelBlockWord(block, KernelBlockOffset::hwValue, 0);
    if (KernelCall::invoke(block, KernelCall::registerRead) != 1)
        return KernelCall::failedRead(width);
    return kernelBlockWord(block, KernelBlockOffset::hwValue);
}

void registerWrite(void* mapped, uint32_t offset, uint32_t width, uint32_t value)
{
    KernelCallBlock* block = KernelCall::block();
    setKernelBlockWord(block, KernelBlockOffset::hwAddress, reinterpret_cast<uint32_t>(mapped) + offset);
    setKernelBlockWord(block, KernelBlockOffset::hwWidth, width);
    setKernelBlockWord(block, KernelBlockOffset::hwValue, value);
    KernelCall::invoke(block, KernelCall::registerWrite);
}

}

uint8_t RegisterWindow::read8(void const* mapped, uint32_t offset)
{
    return uint8_t(registerRead(mapped, offset, 1));
}

uint16_t RegisterWindow::read16(void const* mapped, uint32_t offset)
{
    return uint16_t(registerRead(mapped, offset, 2));
}

uint32_t RegisterWindow::read32(void const* mapped, uint32_t offset)
{
    return registerRead(mapped, offset, 4);
}

void RegisterWindow::write8(void* mapped, uint32_t offset, uint8_t value)
{
    registerWrite(mapped, offset, 1, value);
}

void RegisterWindow::write16(void* mapped, uint32_t offset, uint16_t value)
{
    registerWrite(mapped, offset, 2, value);
}

void RegisterWindow::write32(void* mapped, uint32_t offset, uint32_t value)
{
    registerWrite(mapped, offset, 4, value);
}
