#pragma once

// Little-endian u32 words on the byte streams of the loader's messages and
// start blocks.

#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"

#include <cstdint>

// False when the stream ends before four bytes.
inline bool readWord(InStrm& stream, uint32_t& value)
{
    uint8_t bytes[4];
    uint32_t got = 0;
    while (got < 4) {
        uint32_t read = stream.read(bytes + got, 4 - got);
        if (read == 0 || read > 4 - got)
            return false;
        got += read;
    }
    value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

inline bool writeWord(OutStrm& stream, uint32_t value)
{
    uint8_t const bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return stream.write(bytes, 4) == 4;
}
