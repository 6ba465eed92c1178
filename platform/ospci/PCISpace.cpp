/*
 * Turns a search by ids or by class into a claimed PCI function, and reaches that function's
 * configuration space, through the kernel's call block. The create functions pack what they look
 * for into one word and leave the rest to claimed, which asks the kernel for an index and then for
 * the function's record. The object keeps that index, which names the function in each
 * configuration call, and the location, from which bus, device and function are cut without
 * another kernel call.
 */
#include "platform/ospci/PCISpace.h"

#include "runtime/KernelCall.h"

namespace {

// Clears the two low bits: offset 0x3E becomes 0x3C.
constexpr uint32_t configAlignment = ~uint32_t(3);

}

Ref<PCISpace> PCISpace::create(uint16_t vendorId, uint16_t deviceId)
{
    // Device id in the high half, as in the first configuration dword: vendor 0x8086 with device
    // 0x7010 gives 0x70108086.
    return claimed(KernelCall::findPciIds, uint32_t(deviceId) << 16 | vendorId, 0);
}

Ref<PCISpace> PCISpace::createByClass(uint8_t classCode, uint8_t subclass)
{
    // The interface byte stays 0 here; the match kind, passed as the count, tells this search from
    // the one with an interface.
    return claimed(KernelCall::findPciClass, uint32_t(classCode) << 16 | uint32_t(subclass) << 8,
                   KernelPciMatch::classAndSubclass);
}

Ref<PCISpace> PCISpace::createByClass(uint8_t classCode, uint8_t subclass, uint8_t programmingInterface)
{
    return claimed(KernelCall::findPciClass, uint32_t(classCode) << 16 | uint32_t(subclass) << 8 | programmingInterface,
                   KernelPciMatch::withInterface);
}

// The function the kernel finds and claims, with its location.
Ref<PCISpace> PCISpace::claimed(uint32_t number, uint32_t value, uint32_t count)
{
    KernelCallBlock* block = KernelCall::block();
    setKernelBlockWord(block, KernelBlockOffset::hwValue, value);
    setKernelBlockWord(block, KernelBlockOffset::hwCount, count);
    if (KernelCall::invoke(block, number) != 1)
        return {};
    uint32_t const index = kernelBlockWord(block, KernelBlockOffset::hwFunction);
    // The second call works on the same block, so the index goes back in as its input.
    setKernelBlockWord(block, KernelBlockOffset::hwFunction, index);
    if (KernelCall::invoke(block, KernelCall::pciFunctionInfo) != 1)
        return {};
    KernelPciFunction record;
    __builtin_memcpy(&record, block->transferBuffer, sizeof record);
    return Ref<PCISpace>(new PCISpace(index, record.location));
}

PCISpace::PCISpace(uint32_t index, uint32_t location)
    : m_index(index)
    , m_location(location)
{
}

PCISpace::~PCISpace() = default;

uint32_t PCISpace::readConfig32(uint32_t offset)
{
    KernelCallBlock* block = KernelCall::block();
    setKernelBlockWord(block, KernelBlockOffset::hwFunction, m_index);
    setKernelBlockWord(block, KernelBlockOffset::hwOffset, offset & configAlignment);
    if (KernelCall::invoke(block, KernelCall::pciConfigRead) != 1)
        return 0xFFFFFFFF;
    return kernelBlockWord(block, KernelBlockOffset::hwValue);
}

void PCISpace::writeConfig32(uint32_t offset, uint32_t value)
{
    KernelCallBlock* block = KernelCall::block();
    setKernelBlockWord(block, KernelBlockOffset::hwFunction, m_index);
    setKernelBlockWord(block, KernelBlockOffset::hwOffset, offset & configAlignment);
    setKernelBlockWord(block, KernelBlockOffset::hwValue, value);
    KernelCall::invoke(block, KernelCall::pciConfigWrite);
}

uint32_t PCISpace::bus()
{
    // A location of 0x00021F03 is bus 2, device 0x1F, function 3.
    return m_location >> 16 & 0xFF;
}

uint32_t PCISpace::device()
{
    return m_location >> 8 & 0xFF;
}

uint32_t PCISpace::function()
{
    return m_location & 0xFF;
}

uint32_t PCISpace::index()
{
    return m_index;
}
