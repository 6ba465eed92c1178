/*
 * Plain loops carry out the memory functions, with a path of four bytes at a time in memmove and
 * memset for aligned addresses. memcpy forwards to memmove, so overlapping ranges are handled
 * under either name.
 */
#include "runtime/imagestart/MemoryFunctions.h"

#include <cstdint>

extern "C" {

void* IMAGESTART_NAME(memcpy)(void* destination, void const* source, size_t length)
{
    return IMAGESTART_NAME(memmove)(destination, source, length);
}

void* IMAGESTART_NAME(memmove)(void* destination, void const* source, size_t length)
{
    auto* to = static_cast<unsigned char*>(destination);
    auto const* from = static_cast<unsigned char const*>(source);
    if (to == from || length == 0)
        return destination;
    // Copy backwards when the destination starts inside the source.
    if (reinterpret_cast<uintptr_t>(to) > reinterpret_cast<uintptr_t>(from)
        && reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from) < length) {
        // With the destination 2 bytes above the source and length 5, a forward copy would
        // overwrite source byte 2 before reading it; going down from byte 4 reads it first.
        while (length--)
            to[length] = from[length];
        return destination;
    }
    // The combined low bits are zero only when both addresses are multiples of 4; otherwise the
    // byte loop below copies everything.
    if (((reinterpret_cast<uintptr_t>(to) | reinterpret_cast<uintptr_t>(from)) & 3) == 0) {
        while (length >= 4) {
            *reinterpret_cast<uint32_t*>(to) = *reinterpret_cast<uint32_t const*>(from);
            to += 4;
            from += 4;
            length -= 4;
        }
    }
    while (length--)
        *to++ = *from++;
    return destination;
}

void* IMAGESTART_NAME(memset)(void* destination, int value, size_t length)
{
    auto* to = static_cast<unsigned char*>(destination);
    auto byte = static_cast<unsigned char>(value);
    while (length && (reinterpret_cast<uintptr_t>(to) & 3)) {
        *to++ = byte;
        --length;
    }
    // Repeats the byte in all four positions: 0xAB becomes 0xABABABAB.
    uint32_t word = byte * 0x01010101u;
    while (length >= 4) {
        *reinterpret_cast<uint32_t*>(to) = word;
        to += 4;
        length -= 4;
    }
    while (length--)
        *to++ = byte;
    return destination;
}

int IMAGESTART_NAME(memcmp)(void const* a, void const* b, size_t length)
{
    auto const* left = static_cast<unsigned char const*>(a);
    auto const* right = static_cast<unsigned char const*>(b);
    for (size_t i = 0; i < length; ++i) {
        // Bytes compare as unsigned, so 0x80 ranks above 0x7F.
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}
}
