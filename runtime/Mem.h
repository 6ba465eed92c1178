#pragma once

#include "runtime/OscoreApi.h"

#include <cstdint>

// Block operations used instead of a C library. Sources come first, then the
// destination, then the length.
class OSCORE_API Mem {
public:
    // Correct for overlapping ranges.
    static void copy(void const* source, void* destination, uint32_t length);

    static void fill8(void* destination, uint32_t count, uint8_t value);
    static void fill16(void* destination, uint32_t count, uint16_t value);
    static void fill32(void* destination, uint32_t count, uint32_t value);

    // Index of the first element equal to value, or count when there is none.
    // find8(text, 0xFFFFFFFF, 0) is the length of a zero-terminated text.
    static uint32_t find8(void const* data, uint32_t count, uint8_t value);
    static uint32_t find16(void const* data, uint32_t count, uint16_t value);
    static uint32_t find32(void const* data, uint32_t count, uint32_t value);
    // Index of the last element equal to value, or -1.
    static int32_t findLast8(void const* data, uint32_t count, uint8_t value);
    static int32_t findLast16(void const* data, uint32_t count, uint16_t value);
    static int32_t findLast32(void const* data, uint32_t count, uint32_t value);

    // True when the first length bytes are equal (and for a length below 1 as a
    // signed number).
    static bool equal(void const* a, void const* b, uint32_t length);
    // Index of the first differing byte, or length when all are equal.
    static uint32_t compare(void const* a, void const* b, uint32_t length);
    // Index of the last differing byte, or length when all are equal.
    static uint32_t compareBack(void const* a, void const* b, uint32_t length);
};

// Set once by probeProcessor: the block operations move 8 bytes at a time.
extern uint8_t mmxAvailable;
void probeProcessor();
