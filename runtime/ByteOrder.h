#pragma once

#include <cstdint>

// Little-endian access to bytes of on-disk structures, image files and wire
// formats. Freestanding: system code and host code alike.
namespace ByteOrder {

// The bytes of a 32-bit word.
constexpr uint32_t wordBytes = 4;

inline uint16_t readLe16(uint8_t const* bytes)
{
    return uint16_t(bytes[0] | bytes[1] << 8);
}

inline uint32_t readLe32(uint8_t const* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

inline uint64_t readLe64(uint8_t const* bytes)
{
    return uint64_t(readLe32(bytes)) | uint64_t(readLe32(bytes + 4)) << 32;
}

inline void writeLe16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value >> 8);
}

inline void writeLe32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
}

inline void writeLe64(uint8_t* bytes, uint64_t value)
{
    writeLe32(bytes, uint32_t(value));
    writeLe32(bytes + 4, uint32_t(value >> 32));
}

}
