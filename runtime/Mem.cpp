#include "runtime/Mem.h"

uint8_t mmxAvailable = 0;

void probeProcessor()
{
}

void Mem::copy(void const* source, void* destination, uint32_t length)
{
    auto const* from = static_cast<uint8_t const*>(source);
    auto* to = static_cast<uint8_t*>(destination);
    if (from < to && from + length > to) {
        while (length--)
            to[length] = from[length];
        return;
    }
    for (uint32_t i = 0; i < length; ++i)
        to[i] = from[i];
}

void Mem::fill8(void* destination, uint32_t count, uint8_t value)
{
    auto* to = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i)
        to[i] = value;
}

void Mem::fill16(void* destination, uint32_t count, uint16_t value)
{
    auto* to = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i) {
        to[2 * i] = uint8_t(value);
        to[2 * i + 1] = uint8_t(value >> 8);
    }
}

void Mem::fill32(void* destination, uint32_t count, uint32_t value)
{
    auto* to = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t b = 0; b < 4; ++b)
            to[4 * i + b] = uint8_t(value >> (8 * b));
    }
}

uint32_t Mem::find8(void const* data, uint32_t count, uint8_t value)
{
    auto const* bytes = static_cast<uint8_t const*>(data);
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes[i] == value)
            return i;
    }
    return count;
}

uint32_t Mem::find16(void const* data, uint32_t count, uint16_t value)
{
    auto const* units = static_cast<uint16_t const*>(data);
    for (uint32_t i = 0; i < count; ++i) {
        if (units[i] == value)
            return i;
    }
    return count;
}

uint32_t Mem::find32(void const* data, uint32_t count, uint32_t value)
{
    auto const* units = static_cast<uint32_t const*>(data);
    for (uint32_t i = 0; i < count; ++i) {
        if (units[i] == value)
            return i;
    }
    return count;
}

int32_t Mem::findLast8(void const* data, uint32_t count, uint8_t value)
{
    auto const* bytes = static_cast<uint8_t const*>(data);
    for (uint32_t i = count; i-- > 0;) {
        if (bytes[i] == value)
            return int32_t(i);
    }
    return -1;
}

int32_t Mem::findLast16(void const* data, uint32_t count, uint16_t value)
{
    auto const* units = static_cast<uint16_t const*>(data);
    for (uint32_t i = count; i-- > 0;) {
        if (units[i] == value)
            return int32_t(i);
    }
    return -1;
}

int32_t Mem::findLast32(void const* data, uint32_t count, uint32_t value)
{
    auto const* units = static_cast<uint32_t const*>(data);
    for (uint32_t i = count; i-- > 0;) {
        if (units[i] == value)
            return int32_t(i);
    }
    return -1;
}

bool Mem::equal(void const* a, void const* b, uint32_t length)
{
    return int32_t(length) < 1 || compare(a, b, length) == length;
}

uint32_t Mem::compare(void const* a, void const* b, uint32_t length)
{
    auto const* left = static_cast<uint8_t const*>(a);
    auto const* right = static_cast<uint8_t const*>(b);
    if (int32_t(length) < 1)
        return length;
    for (uint32_t i = 0; i < length; ++i) {
        if (left[i] != right[i])
            return i;
    }
    return length;
}

uint32_t Mem::compareBack(void const* a, void const* b, uint32_t length)
{
    auto const* left = static_cast<uint8_t const*>(a);
    auto const* right = static_cast<uint8_t const*>(b);
    for (uint32_t i = length; i-- > 0;) {
        if (left[i] != right[i])
            return i;
    }
    return length;
}
