#pragma once

#include "copyengine/CopyengineApi.h"

#include <cstdint>

// The digest of a stream's data file as the image header records it: CRC-32C
// (the Castagnoli polynomial, reflected, 0x82F63B78), over every byte of the file
// in order; the empty file's digest is 0.
class COPYENGINE_API StreamDigest {
public:
    void add(void const* data, uint32_t count);
    uint32_t value() const { return ~m_state; }

private:
    uint32_t m_state = ~uint32_t(0);
};
