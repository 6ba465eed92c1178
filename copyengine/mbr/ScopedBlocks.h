#pragma once

#include "runtime/Heap.h"
#include "runtime/Mem.h"

#include <cstdint>

// Zeroed memory for whole blocks, freed with its scope. Empty (bytes() null) when
// the size does not fit 32 bits or memory is short.
class ScopedBlocks {
public:
    ScopedBlocks(uint32_t blockSize, uint32_t count)
    {
        uint64_t const size = uint64_t(blockSize) * count;
        if (size == 0 || size > 0xFFFFFFFFu)
            return;
        m_bytes = static_cast<uint8_t*>(Heap::alloc(uint32_t(size)));
        if (m_bytes)
            Mem::fill8(m_bytes, uint32_t(size), 0);
    }
    ~ScopedBlocks() { Heap::free(m_bytes); }
    ScopedBlocks(ScopedBlocks const&) = delete;
    ScopedBlocks& operator=(ScopedBlocks const&) = delete;

    uint8_t* bytes() const { return m_bytes; }
    explicit operator bool() const { return m_bytes != nullptr; }

private:
    uint8_t* m_bytes = nullptr;
};
