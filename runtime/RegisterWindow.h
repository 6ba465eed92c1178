#pragma once

#include "runtime/OscoreApi.h"

#include <cstdint>

// Device registers in a range mapped with VMem::map, reached through the kernel at
// the mapped address plus an offset (the mapped pages themselves fault when
// touched). A register outside the process's mapped ranges reads 0; once the
// machine's hardware is gone every register reads all ones, as an absent device's.
class OSCORE_API RegisterWindow {
public:
    static uint8_t read8(void const* mapped, uint32_t offset);
    static uint16_t read16(void const* mapped, uint32_t offset);
    static uint32_t read32(void const* mapped, uint32_t offset);
    static void write8(void* mapped, uint32_t offset, uint8_t value);
    static void write16(void* mapped, uint32_t offset, uint16_t value);
    static void write32(void* mapped, uint32_t offset, uint32_t value);
};
