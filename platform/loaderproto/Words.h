#pragma once

// Little-endian u32 words on the byte streams of the loader's messages and
// start blocks.

#include "runtime/ByteOrder.h"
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
    value = ByteOrder::readLe32(bytes);
    return true;
}

inline bool writeWord(OutStrm& stream, uint32_t value)
{
    uint8_t bytes[4];
    ByteOrder::writeLe32(bytes, value);
    return stream.write(bytes, 4) == 4;
}
