#include "copyengine/fat/FatCodec.h"

#include "runtime/ByteOrder.h"

uint64_t FatCodec::entryOffset(Width width, uint32_t n)
{
    switch (width) {
    case Fat12:
        return uint64_t(n) + n / 2;
    case Fat16:
        return uint64_t(n) * 2;
    case Fat32:
        break;
    }
    return uint64_t(n) * 4;
}

uint32_t FatCodec::entryBytes(Width width)
{
    return width == Fat32 ? 4 : 2;
}

uint32_t FatCodec::decode(Width width, uint32_t n, uint8_t const* bytes)
{
    switch (width) {
    case Fat12: {
        uint32_t const word = ByteOrder::readLe16(bytes);
        return (n & 1) ? word >> 4 : word & 0xFFF;
    }
    case Fat16:
        return ByteOrder::readLe16(bytes);
    case Fat32:
        break;
    }
    return ByteOrder::readLe32(bytes) & 0x0FFFFFFF;
}

void FatCodec::encode(Width width, uint32_t n, uint8_t* bytes, uint32_t value)
{
    switch (width) {
    case Fat12: {
        uint32_t word = ByteOrder::readLe16(bytes);
        if (n & 1)
            word = (word & 0x000F) | (value & 0xFFF) << 4;
        else
            word = (word & 0xF000) | (value & 0xFFF);
        ByteOrder::writeLe16(bytes, uint16_t(word));
        return;
    }
    case Fat16:
        ByteOrder::writeLe16(bytes, uint16_t(value));
        return;
    case Fat32:
        break;
    }
    ByteOrder::writeLe32(bytes, value);
}

uint32_t FatCodec::valueMask(Width width)
{
    switch (width) {
    case Fat12:
        return 0xFFF;
    case Fat16:
        return 0xFFFF;
    case Fat32:
        break;
    }
    return 0x0FFFFFFF;
}

uint32_t FatCodec::markValue(Width width, uint32_t kind)
{
    uint32_t const all = valueMask(width);
    switch (kind) {
    case Free:
        return 0;
    case EndOfChain:
        return all - 7;
    case Bad:
        return all - 8;
    default:
        return all;
    }
}
