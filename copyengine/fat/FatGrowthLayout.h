#pragma once

#include "copyengine/CopyengineApi.h"
#include "disk/bootsector/FatBootSector.h"

#include <cstdint>

namespace FatGrowth {
// The most clusters a grown volume may have (28-bit cluster numbers).
constexpr uint64_t maxClusterUnits = 0x10000000;
}

// The layout a FAT volume takes when it grows to a larger size: FAT16 stays FAT16
// while its cluster size covers the size, becomes FAT32 only when the new cluster
// count is a FAT32 one, FAT32 stays FAT32; FAT12 never grows and nothing shrinks.
// The copy places the old areas by the shifts and the resize writes this layout,
// so both take it from here.
struct COPYENGINE_API FatGrowthLayout {
    enum Kind : uint32_t { Fat16Stays, Fat16ToFat32, Fat32Grows };

    Kind kind = Fat32Grows;
    uint32_t newSize = 0;
    uint32_t newReserved = 0;
    uint32_t newFat = 0;
    uint32_t newCount = 0;

    // False when the volume does not grow to newSizeBlocks.
    static bool plan(FatBootSector const& boot, uint64_t newSizeBlocks, FatGrowthLayout* out);

    // Where the old area of a used-area walk goes: region 0 the reserved area,
    // 1 to numFATs the FAT copies, above that the root directory and the data.
    uint32_t shift(FatBootSector const& boot, uint32_t region) const;
};
