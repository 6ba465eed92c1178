#include "platform/ospci/PCIHeader.h"

#include "runtime/KernelCall.h"

namespace {

// Configuration dwords.
constexpr uint32_t commandOffset = 0x04; // command in the low half, status (write 1 to clear) above
constexpr uint32_t classOffset = 0x08; // class, subclass, interface, revision from the top

}

Ref<PCIHeader> PCIHeader::create(Ref<PCISpace> const& space)
{
    if (!space)
        return {};
    KernelCallBlock* block = KernelCall::block();
    setKernelBlockWord(block, KernelBlockOffset::hwFunction, space->index());
    if (KernelCall::invoke(block, KernelCall::pciFunctionInfo) != 1)
        return {};
    KernelPciFunction record;
    __builtin_memcpy(&record, block->transferBuffer, sizeof record);
    return Ref<PCIHeader>(new PCIHeader(space, record));
}

PCIHeader::PCIHeader(Ref<PCISpace> const& space, KernelPciFunction const& record)
    : m_space(space)
    , m_record(record)
{
}

PCIHeader::~PCIHeader() = default;

uint16_t PCIHeader::vendorId()
{
    return uint16_t(m_record.ids);
}

uint16_t PCIHeader::deviceId()
{
    return uint16_t(m_record.ids >> 16);
}

uint16_t PCIHeader::command()
{
    return uint16_t(m_space->readConfig32(commandOffset));
}

void PCIHeader::setCommand(uint16_t value)
{
    // Zeros in the status half leave its bits alone.
    m_space->writeConfig32(commandOffset, value);
}

uint32_t PCIHeader::classCode()
{
    return m_space->readConfig32(classOffset) >> 8;
}

uint8_t PCIHeader::programmingInterface()
{
    return uint8_t(m_space->readConfig32(classOffset) >> 8);
}

void PCIHeader::setProgrammingInterface(uint8_t value)
{
    uint32_t const word = m_space->readConfig32(classOffset);
    m_space->writeConfig32(classOffset, (word & ~uint32_t(0xFF00)) | uint32_t(value) << 8);
}

uint32_t PCIHeader::barBase(uint32_t i)
{
    return i < KernelPciFunction::barCount ? m_record.barBase[i] : 0;
}

uint32_t PCIHeader::barSize(uint32_t i)
{
    return i < KernelPciFunction::barCount ? m_record.barSize[i] : 0;
}

uint32_t PCIHeader::barKind(uint32_t i)
{
    return i < KernelPciFunction::barCount ? m_record.barKind[i] : barNone;
}

uint8_t PCIHeader::interruptLine()
{
    return uint8_t(m_record.interruptLine);
}

void PCIHeader::writeConfig32(uint32_t offset, uint32_t value)
{
    m_space->writeConfig32(offset, value);
}
