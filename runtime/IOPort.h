#pragma once

#include "runtime/OscoreApi.h"

#include <cstdint>

// I/O ports of the machine, through the kernel. A process reaches only ports it
// has reserved; hosted there are none (res answers false, reads answer 0). Once
// the machine's hardware is gone, reads answer all ones, as an absent device does.
class OSCORE_API IOPort {
public:
    // Reserves count ports from first for the process; the flag passes to the kernel.
    static bool res(uint32_t first, bool flag, uint32_t count);
    static void unres(uint32_t first, uint32_t count);

    static uint8_t in8(uint32_t port);
    static uint16_t in16(uint32_t port);
    static uint32_t in32(uint32_t port);
    static void out8(uint32_t port, uint8_t value);
    static void out16(uint32_t port, uint16_t value);
    static void out32(uint32_t port, uint32_t value);
    // count 16-bit words between the port and the buffer.
    static void in16str(uint32_t port, void* buffer, uint32_t count);
    static void out16str(uint32_t port, void const* buffer, uint32_t count);
};
