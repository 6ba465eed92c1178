#pragma once

#include <cstdint>

// The records of the driver batches.
struct DriverPoint {
    int32_t x;
    int32_t y;
};

// A horizontal span from (x1, y) to (x2, y), inclusive.
struct DriverSpan {
    int32_t x1;
    int32_t y;
    int32_t x2;
    uint32_t reserved; // not read
};

static_assert(sizeof(DriverPoint) == 8 && sizeof(DriverSpan) == 16, "batch records cross the driver boundary");

// Bit n of a driver bit string is bit 7 - (n mod 8) of byte n / 8.
inline bool driverBit(uint8_t const* bits, uint32_t n)
{
    return (bits[n / 8] >> (7 - n % 8) & 1) != 0;
}
