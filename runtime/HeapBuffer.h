#pragma once

#include "runtime/Heap.h"
#include "runtime/Mem.h"

#include <cstdint>

// Heap memory for the length of a scope, freed with it. Empty (bytes() null, size()
// 0) for no bytes, for a size past 32 bits and when memory is short.
class HeapBuffer {
public:
    enum class Fill { none, zero };

    explicit HeapBuffer(uint32_t size, Fill fill = Fill::none) { allocate(size, fill); }

    // count blocks of blockSize bytes.
    HeapBuffer(uint32_t blockSize, uint32_t count, Fill fill = Fill::none)
    {
        uint64_t const size = uint64_t(blockSize) * count;
        if (size <= 0xFFFFFFFFu)
            allocate(uint32_t(size), fill);
    }

    ~HeapBuffer() { Heap::free(m_bytes); }
    HeapBuffer(HeapBuffer const&) = delete;
    HeapBuffer& operator=(HeapBuffer const&) = delete;

    uint8_t* bytes() const { return m_bytes; }
    uint32_t size() const { return m_size; }
    explicit operator bool() const { return m_bytes != nullptr; }

private:
    void allocate(uint32_t size, Fill fill)
    {
        m_bytes = static_cast<uint8_t*>(Heap::alloc(size));
        if (!m_bytes)
            return;
        m_size = size;
        if (fill == Fill::zero)
            Mem::fill8(m_bytes, size, 0);
    }

    uint8_t* m_bytes = nullptr;
    uint32_t m_size = 0;
};
