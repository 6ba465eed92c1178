#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/OutStrm.h"

#include <cstdint>

// An output stream into one block of memory of fixed capacity: a write takes what
// still fits and answers how much that was. The memory is either the caller's
// (reset) or allocated by the stream itself and freed with it.
class COPYENGINE_API MemBufferStream : public OutStrm {
public:
    // No memory, capacity 0.
    MemBufferStream();
    // Allocates capacity bytes (capacity 0 when they cannot be had).
    explicit MemBufferStream(uint32_t capacity);
    ~MemBufferStream() override;

    // Points at the caller's memory from its start; frees memory of its own first.
    void reset(void* data, uint32_t capacity);

    uint32_t write(void const* source, uint32_t count) override;

    uint8_t* data;
    uint32_t capacity;
    uint32_t position;
    bool owned;

private:
    MemBufferStream(MemBufferStream const&) = delete;
    MemBufferStream& operator=(MemBufferStream const&) = delete;
};
