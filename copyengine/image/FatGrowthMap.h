#pragma once

#include "copyengine/BlockShift.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/fat/FatGrowthLayout.h"
#include "disk/bootsector/FatBootSector.h"
#include "runtime/Ref.h"

#include <cstdint>

// The shifts of a FAT volume whose tables grow with it: the blocks of each FAT
// copy move by the growth of the copies before it, the root directory and the
// data by the growth of all of them. The layout is the one the FAT growth writes
// afterwards, so every old block lands where the grown volume expects it.
class COPYENGINE_API FatGrowthMap : public BlockShift {
public:
    // For the volume whose boot sector (at least 512 bytes) starts at block `base`,
    // grown to newSectors blocks. Empty when the boot sector is no FAT one or the
    // size does not grow it (not larger, or too many clusters); a volume that the
    // FAT growth leaves as it is (FAT12, a FAT16 cluster size without a size row)
    // gets a map that moves nothing.
    static Ref<FatGrowthMap> create(uint64_t newSectors, uint32_t base, uint8_t const* bootSector);

    ~FatGrowthMap() override;

    uint32_t shift(uint32_t block) override;

private:
    FatGrowthMap(FatBootSector const& boot, FatGrowthLayout const& layout, bool grows, uint32_t base);

    FatBootSector m_boot;
    FatGrowthLayout m_layout;
    bool m_grows;
    uint32_t m_base;
};
