#include "platform/oshostdisks/tests/support/ServedDrive.h"

#include <utility>

ServedDrive::ServedDrive(Ref<W32BlockDevice> device)
    : m_device(std::move(device))
{
}

Ref<BlockDev> ServedDrive::create(Ref<W32BlockDevice> device)
{
    if (!device)
        return {};
    return Ref<BlockDev>(new ServedDrive(std::move(device)));
}

uint32_t ServedDrive::blockSize()
{
    return m_device->blockSize();
}

uint32_t ServedDrive::blockCount()
{
    return m_device->blockCount();
}

uint32_t ServedDrive::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return m_device->readShared(start, count, byteOffset);
}

uint32_t ServedDrive::read(uint32_t start, uint32_t count, void* buffer)
{
    return m_device->read(start, count, buffer);
}

uint32_t ServedDrive::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    return m_device->writeShared(start, count, byteOffset);
}

uint32_t ServedDrive::write(uint32_t start, uint32_t count, void const* buffer)
{
    return m_device->write(start, count, buffer);
}

void ServedDrive::attach(Ref<PMem> const& memory)
{
    m_device->attachShared(memory);
}
