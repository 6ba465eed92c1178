#include "platform/osdisks/tests/support/MemoryBlockDevice.h"

#include "platform/diskproto/BlockDevChannel.h"

#include <cstring>

Ref<MemoryBlockDevice> MemoryBlockDevice::create(uint32_t blockCount, uint32_t blockSize)
{
    return Ref<MemoryBlockDevice>(new MemoryBlockDevice(blockCount, blockSize));
}

MemoryBlockDevice::MemoryBlockDevice(uint32_t blockCount, uint32_t blockSize)
    : m_blockCount(blockCount)
    , m_blockSize(blockSize)
    , m_bytes(size_t(blockCount) * blockSize)
{
}

void MemoryBlockDevice::fillPattern(uint32_t seed)
{
    uint32_t value = seed * 2654435761u + 1;
    for (uint8_t& byte : m_bytes) {
        value = value * 1103515245u + 12345u;
        byte = uint8_t(value >> 16);
    }
}

uint32_t MemoryBlockDevice::possible(uint32_t start, uint32_t count) const
{
    uint64_t end = uint64_t(start) + count;
    if (end > m_blockCount)
        end = m_blockCount;
    if (end > m_failFrom)
        end = m_failFrom;
    return end > start ? uint32_t(end - start) : 0;
}

uint32_t MemoryBlockDevice::read(uint32_t start, uint32_t count, void* buffer)
{
    if (start == BlockDevChannel::identifyStart) {
        if (!m_hasIdentify)
            return 0;
        uint8_t record[BlockDevChannel::identifyBytes];
        BlockDevChannel::synthesizeIdentify(record, m_blockCount);
        record[510] = 0xA5; // marks the record as this device's own
        memcpy(buffer, record, sizeof record);
        return 1;
    }
    m_transferSizes.push_back(count);
    uint32_t const n = possible(start, count);
    if (n)
        memcpy(buffer, block(start), size_t(n) * m_blockSize);
    return n;
}

uint32_t MemoryBlockDevice::write(uint32_t start, uint32_t count, void const* buffer)
{
    m_transferSizes.push_back(count);
    uint32_t const n = possible(start, count);
    if (n)
        memcpy(block(start), buffer, size_t(n) * m_blockSize);
    return n;
}

uint32_t MemoryBlockDevice::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    ++m_sharedCalls;
    m_sharedThread = std::this_thread::get_id();
    if (!m_attached || uint64_t(byteOffset) + uint64_t(count) * m_blockSize > m_attached->size())
        return 0;
    return read(start, count, m_attached->address(byteOffset));
}

uint32_t MemoryBlockDevice::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    ++m_sharedCalls;
    m_sharedThread = std::this_thread::get_id();
    if (!m_attached || uint64_t(byteOffset) + uint64_t(count) * m_blockSize > m_attached->size())
        return 0;
    return write(start, count, m_attached->address(byteOffset));
}

bool MemoryBlockDevice::attachShared(Ref<PMem> memory)
{
    ++m_attachCalls;
    if (m_refuseMemory)
        return false;
    m_attached = memory;
    return true;
}

uint32_t MemoryBlockDevice::setOptions(uint32_t wanted)
{
    m_options = BlockDevChannel::applyOptions(m_options, wanted, m_optionMask);
    return m_options;
}
