#pragma once

#include "platform/blockdev/BlockDev.h"

#include <cstdint>

class PMem;

// The transfer buffers of a sector copy pass: up to four buffers of bufferBytes,
// either heap blocks or byte ranges of transfer memory attached to both devices
// (buffer i at i * bufferBytes). Positions inside a buffer count 512-byte blocks.
class TransferArea {
public:
    static constexpr uint32_t blockBytes = 512;
    static constexpr uint32_t maxBuffers = 4;

    TransferArea() = default;
    TransferArea(uint8_t* const* heapBuffers, uint32_t heapCount, PMem* memory, uint32_t bufferBytes, bool contiguous);

    uint32_t bufferBytes() const { return m_bufferBytes; }
    uint32_t bufferBlocks() const { return m_bufferBytes / blockBytes; }
    bool contiguous() const { return m_contiguous; }

    // The address of a block of a buffer; null when that buffer does not exist.
    uint8_t* at(uint32_t buffer, uint32_t block) const;

    // Blocks read or written between the device and a buffer.
    uint32_t read(BlockDev& device, uint32_t start, uint32_t count, uint32_t buffer, uint32_t block) const;
    uint32_t write(BlockDev& device, uint32_t start, uint32_t count, uint32_t buffer, uint32_t block) const;
    uint32_t transfer(BlockDev& device, bool toDevice, uint32_t start, uint32_t count, uint32_t buffer,
                      uint32_t block) const;

    void zero(uint32_t buffer, uint32_t block, uint32_t count) const;

private:
    uint8_t* m_heap[maxBuffers] = {};
    PMem* m_memory = nullptr;
    uint32_t m_bufferBytes = 0;
    bool m_contiguous = false;
};
