#include "copyengine/sectorcopy/TransferArea.h"

#include "runtime/Mem.h"
#include "runtime/PMem.h"

TransferArea::TransferArea(uint8_t* const* heapBuffers, uint32_t heapCount, PMem* memory, uint32_t bufferBytes,
                           bool contiguous)
    : m_memory(memory)
    , m_bufferBytes(bufferBytes)
    , m_contiguous(contiguous && memory)
{
    for (uint32_t i = 0; i < heapCount && i < maxBuffers; ++i)
        m_heap[i] = heapBuffers[i];
}

uint8_t* TransferArea::at(uint32_t buffer, uint32_t block) const
{
    if (buffer >= maxBuffers)
        return nullptr;
    uint32_t const offset = block * blockBytes;
    if (m_contiguous)
        return m_memory->address(buffer * m_bufferBytes + offset);
    return m_heap[buffer] ? m_heap[buffer] + offset : nullptr;
}

uint32_t TransferArea::read(BlockDev& device, uint32_t start, uint32_t count, uint32_t buffer, uint32_t block) const
{
    return transfer(device, false, start, count, buffer, block);
}

uint32_t TransferArea::write(BlockDev& device, uint32_t start, uint32_t count, uint32_t buffer, uint32_t block) const
{
    return transfer(device, true, start, count, buffer, block);
}

uint32_t TransferArea::transfer(BlockDev& device, bool toDevice, uint32_t start, uint32_t count, uint32_t buffer,
                                uint32_t block) const
{
    if (count == 0)
        return 0;
    if (m_contiguous) {
        uint32_t const offset = buffer * m_bufferBytes + block * blockBytes;
        return toDevice ? device.writeShared(start, count, offset) : device.readShared(start, count, offset);
    }
    uint8_t* address = at(buffer, block);
    if (!address)
        return 0;
    return toDevice ? device.write(start, count, address) : device.read(start, count, address);
}

void TransferArea::zero(uint32_t buffer, uint32_t block, uint32_t count) const
{
    if (count == 0)
        return;
    if (uint8_t* address = at(buffer, block))
        Mem::fill8(address, count * blockBytes, 0);
}
