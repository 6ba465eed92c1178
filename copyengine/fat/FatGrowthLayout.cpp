#include "copyengine/fat/FatGrowthLayout.h"

#include "copyengine/fat/FatClusterSizes.h"

namespace {

constexpr uint32_t fat16ClusterLimit = 65525; // a FAT16 volume has fewer clusters
constexpr uint32_t fat32Reserved = 32;

uint32_t divideUp(uint64_t value, uint64_t divisor)
{
    return uint32_t((value + divisor - 1) / divisor);
}

// The first FAT size from `size` on whose entries reach the last cluster (the
// volume would not decode otherwise), and the cluster count that it leaves.
// False when the areas do not fit.
bool fitFrom(FatBootSector const& boot, uint64_t area, uint64_t size, uint32_t entriesPerSector, uint32_t* fat,
             uint32_t* count)
{
    uint32_t const spc = boot.sectorsPerCluster;
    for (;; ++size) {
        uint64_t const fats = uint64_t(boot.numFATs) * size;
        if (fats >= area)
            return false;
        uint64_t const clusters = (area - fats) / spc;
        if (clusters + 2 <= size * entriesPerSector) {
            *fat = uint32_t(size);
            *count = uint32_t(clusters);
            return true;
        }
    }
}

// The FAT size of the formula (at least the old one: the old table is copied
// into the new place), and the cluster count that it leaves. Where the formula's
// size would leave fewer clusters than the volume has (a table that was full
// grown by little), the smallest size from the old one on. False when the areas
// do not fit.
bool fitFat(FatBootSector const& boot, uint64_t area, uint64_t perFatSector, uint32_t entriesPerSector, uint32_t* fat,
            uint32_t* count)
{
    uint64_t size = divideUp(area, perFatSector);
    if (size < boot.fatSize)
        size = boot.fatSize;
    if (!fitFrom(boot, area, size, entriesPerSector, fat, count))
        return false;
    if (*count < boot.clusterCount && size > boot.fatSize)
        return fitFrom(boot, area, boot.fatSize, entriesPerSector, fat, count);
    return true;
}

// Tables that grow by more than the volume does would leave fewer clusters than it
// holds, the last ones beyond the new end: no growth.
bool keepsClusters(FatBootSector const& boot, FatGrowthLayout const& layout)
{
    return layout.newCount >= boot.clusterCount;
}

}

bool FatGrowthLayout::plan(FatBootSector const& boot, uint64_t newSizeBlocks, FatGrowthLayout* out)
{
    uint32_t const spc = boot.sectorsPerCluster;
    uint64_t const n = newSizeBlocks;
    if (n <= boot.totalSectors || n > 0xFFFFFFFFu || spc == 0 || n / spc > FatGrowth::maxClusterUnits)
        return false;
    if (boot.width == FatWidth::Fat12)
        return false;
    uint32_t const halfEntries = boot.bytesPerSector / 2; // FAT16 entries per sector
    FatGrowthLayout layout;
    layout.newSize = uint32_t(n);

    if (boot.width == FatWidth::Fat32) {
        layout.kind = Fat32Grows;
        layout.newReserved = boot.reservedSectors;
        // A fixed root directory, where a FAT32 boot sector names one, stays before the data.
        uint64_t const fixed = uint64_t(boot.reservedSectors) + boot.rootDirSectors;
        if (n <= fixed
            || !fitFat(boot, n - fixed, (uint64_t(halfEntries) * spc + boot.numFATs) / 2, halfEntries / 2,
                       &layout.newFat, &layout.newCount)
            || !keepsClusters(boot, layout))
            return false;
        *out = layout;
        return true;
    }

    uint32_t rowLimit = 0;
    if (!FatClusterSizes::fat16RowLimit(spc, &rowLimit))
        return false;

    FatGrowthLayout stays = layout;
    stays.kind = Fat16Stays;
    stays.newReserved = boot.reservedSectors;
    uint64_t const fixed = uint64_t(boot.reservedSectors) + boot.rootDirSectors;
    bool const staysFits = n > fixed
        && fitFat(boot, n - fixed, uint64_t(halfEntries) * spc + boot.numFATs, halfEntries, &stays.newFat,
                  &stays.newCount)
        && stays.newCount < fat16ClusterLimit && stays.newFat <= 0xFFFF && keepsClusters(boot, stays);
    if (n < rowLimit) {
        if (!staysFits)
            return false;
        *out = stays;
        return true;
    }

    FatGrowthLayout converts = layout;
    converts.kind = Fat16ToFat32;
    converts.newReserved = boot.reservedSectors > fat32Reserved ? boot.reservedSectors : fat32Reserved;
    bool const convertsFits = n > converts.newReserved
        && fitFat(boot, n - converts.newReserved, (uint64_t(halfEntries) * spc + boot.numFATs) / 2, halfEntries / 2,
                  &converts.newFat, &converts.newCount)
        && converts.newCount >= fat16ClusterLimit
        // The old root directory waits after the last copied FAT, within the new FATs.
        && uint64_t(boot.fatSize) + boot.rootDirSectors <= converts.newFat;
    // Fewer clusters would make a FAT32 volume that reads as FAT16: then FAT16
    // stays while its entries reach.
    if (convertsFits) {
        *out = converts;
        return true;
    }
    if (!staysFits)
        return false;
    *out = stays;
    return true;
}

uint32_t FatGrowthLayout::shift(FatBootSector const& boot, uint32_t region) const
{
    uint32_t const dR = newReserved - boot.reservedSectors;
    uint32_t const dF = newFat - boot.fatSize;
    if (region == 0)
        return 0;
    if (region <= boot.numFATs)
        return dR + (region - 1) * dF;
    uint32_t const beyond = dR + boot.numFATs * dF;
    return kind == Fat16ToFat32 ? beyond - boot.rootDirSectors : beyond;
}
