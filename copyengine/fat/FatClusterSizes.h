#pragma once

#include "copyengine/CopyengineApi.h"

#include <cstdint>

// The sectors per cluster that FAT16 and FAT32 volumes get by their size in
// blocks. A size without a row (false) is too large for the table; a row may
// also say 0, too small.
class COPYENGINE_API FatClusterSizes {
public:
    static bool fat16(uint32_t sizeBlocks, uint32_t* sectorsPerCluster);
    static bool fat32(uint32_t sizeBlocks, uint32_t* sectorsPerCluster);
    // The size from which the first FAT16 row with this cluster size no longer
    // applies; false when no row has it.
    static bool fat16RowLimit(uint32_t sectorsPerCluster, uint32_t* sizeBelow);
};
