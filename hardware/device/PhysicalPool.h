#pragma once

// The machine's RAM handed out as physically contiguous blocks for DMA, from
// 1 MiB up: below that lie the legacy areas and the ROM (0xC0000 to 0xFFFFF),
// which are not the RAM file. Reached under the kernel lock only.

#include <cstdint>

namespace HostKernel {

class HardwareBus;

namespace PhysicalPool {

constexpr uint32_t lowest = 0x100000;
constexpr uint32_t blockLimit = 1024;

// A page-aligned block of at least size bytes in the bus's RAM; answers its
// physical address, 0 when none is left (or the bus has no RAM above 1 MiB).
uint32_t allocate(HardwareBus* bus, uint32_t size);
// Gives a block back; a block of another bus (one set since) is ignored.
void release(HardwareBus* bus, uint32_t physical);

}

}
