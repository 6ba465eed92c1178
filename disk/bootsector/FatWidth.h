#pragma once

#include <cstdint>

// The width of a FAT's entries, which the cluster count of a FAT boot sector
// decides, and the bytes that a table of such entries takes.
struct FatWidth {
    enum Width : uint32_t { Fat12 = 12, Fat16 = 16, Fat32 = 32 };

    // Bytes of a FAT copy needed for entries 0 to count - 1.
    static uint64_t tableBytes(Width width, uint64_t count);
};
