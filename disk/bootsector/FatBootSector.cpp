#include "disk/bootsector/FatBootSector.h"

#include "runtime/ByteOrder.h"

namespace {
bool isPowerOfTwoUpTo(uint32_t value, uint32_t low, uint32_t high)
{
    return value >= low && value <= high && (value & (value - 1)) == 0;
}

// Cluster counts that decide the width: up to 4084 clusters FAT12, below 65525 FAT16.
constexpr uint64_t fat12MaxClusters = 4084;
constexpr uint64_t fat16ClusterLimit = 0xFFF5;
// The highest cluster number stays below the FAT32 bad mark.
constexpr uint64_t fat32MaxClusters = 0x0FFFFFF5;
}

FatBootSector::Result FatBootSector::decode(uint8_t const* block, uint32_t blockSize, FatBootSector& out)
{
    if (blockSize < minimumBlockSize)
        return NotFat;
    uint32_t const bytesPerSector = ByteOrder::readLe16(block + 0x0B);
    uint32_t const sectorsPerCluster = block[0x0D];
    uint32_t const reservedSectors = ByteOrder::readLe16(block + 0x0E);
    uint32_t const numFATs = block[0x10];
    uint32_t const rootEntries = ByteOrder::readLe16(block + 0x11);
    uint32_t const fatSize16 = ByteOrder::readLe16(block + 0x16);
    uint32_t totalSectors = ByteOrder::readLe16(block + 0x13);
    if (totalSectors == 0)
        totalSectors = ByteOrder::readLe32(block + 0x20);

    if (!isPowerOfTwoUpTo(bytesPerSector, 512, 4096) || !isPowerOfTwoUpTo(sectorsPerCluster, 1, 128))
        return NotFat;
    if (reservedSectors == 0 || numFATs == 0)
        return NotFat;

    // The width follows from a count made with the 16-bit FAT size only, so that
    // on a FAT32 boot sector the FAT area counts as data.
    uint64_t const rootDirSectors = (uint64_t(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
    uint64_t const fixedArea16 = rootDirSectors + uint64_t(numFATs) * fatSize16 + reservedSectors;
    if (fixedArea16 > totalSectors)
        return Inconsistent;
    uint64_t const widthCount = (totalSectors - fixedArea16) / sectorsPerCluster;
    FatWidth::Width width = FatWidth::Fat32;
    if (widthCount <= fat12MaxClusters)
        width = FatWidth::Fat12;
    else if (widthCount < fat16ClusterLimit)
        width = FatWidth::Fat16;

    uint32_t const fatSize = fatSize16 ? fatSize16 : ByteOrder::readLe32(block + 0x24);
    if (fatSize == 0)
        return Inconsistent;
    uint64_t const firstDataSector = uint64_t(reservedSectors) + uint64_t(numFATs) * fatSize + rootDirSectors;
    if (firstDataSector > totalSectors)
        return Inconsistent;
    uint64_t const clusterCount = (totalSectors - firstDataSector) / sectorsPerCluster;
    if (FatWidth::tableBytes(width, clusterCount + 2) > uint64_t(fatSize) * bytesPerSector)
        return Inconsistent;
    if (width == FatWidth::Fat32 && clusterCount > fat32MaxClusters)
        return Inconsistent;
    // The FAT32 root directory is a chain that starts at a cluster of the volume; 0
    // is a volume without one yet (a conversion to FAT32 opens it so, then makes it).
    uint32_t const rootCluster = width == FatWidth::Fat32 ? ByteOrder::readLe32(block + 0x2C) : 0;
    if (width == FatWidth::Fat32 && rootCluster != 0 && (rootCluster < 2 || rootCluster - 2 >= clusterCount))
        return Inconsistent;

    out.bytesPerSector = bytesPerSector;
    out.sectorsPerCluster = sectorsPerCluster;
    out.reservedSectors = reservedSectors;
    out.numFATs = numFATs;
    out.rootEntries = rootEntries;
    out.totalSectors = totalSectors;
    out.fatSize = fatSize;
    out.rootDirSectors = uint32_t(rootDirSectors);
    out.firstDataSector = uint32_t(firstDataSector);
    out.clusterCount = uint32_t(clusterCount);
    out.width = width;
    out.rootCluster = rootCluster;
    out.fsInfoSector = width == FatWidth::Fat32 ? ByteOrder::readLe16(block + 0x30) : 0;
    return Valid;
}
