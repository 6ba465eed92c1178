#pragma once

#include "runtime/Object.h"
#include "runtime/OscoreApi.h"
#include "runtime/Ref.h"

#include <cstdint>

// Physically contiguous transfer memory that block devices reach through
// BlockDev::attach; transfers address it by byte offset.
class OSCORE_API PMem : public Object {
public:
    // bytes of memory whose start is a multiple of alignment (a power of two; 0
    // means page alignment). The flag picks the memory pool where the platform has
    // more than one; the hosted system has one. Empty when nothing can be had.
    static Ref<PMem> create(uint32_t bytes, bool flag, uint32_t alignment);

    ~PMem() override;

    virtual uint32_t size() = 0;
    // The address of a byte offset; null at or beyond the size.
    virtual uint8_t* address(uint32_t offset) = 0;

protected:
    PMem() = default;
};
