#pragma once

#include "disk/bootsector/FatWidth.h"

#include <cstdint>

// The geometry of a FAT file system, decoded from its boot sector (block 0), and
// the layout that follows from it. Every sector number fits 32 bits, the FAT
// copies hold an entry for every cluster, cluster numbers stay below the mark
// values, and the FAT32 root cluster is one of the volume's: decode refuses a boot
// sector whose layout does not hold together.
struct FatBootSector {
    enum Result : uint32_t {
        Valid,
        NotFat, // not a FAT boot sector at all
        Inconsistent, // a FAT boot sector whose fields do not make a volume
    };

    // The smallest block that holds every field read here.
    static constexpr uint32_t minimumBlockSize = 90;
    // FAT32: the field that names the backup boot sector.
    static constexpr uint32_t fat32BackupOffset = 0x32;

    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t numFATs = 0;
    uint32_t rootEntries = 0;
    uint32_t totalSectors = 0; // the 16-bit field at 0x13, or the 32-bit one at 0x20 when that is 0
    uint32_t fatSize = 0; // the 16-bit field at 0x16, or the 32-bit one at 0x24 when that is 0
    uint32_t rootDirSectors = 0;
    uint32_t firstDataSector = 0;
    uint32_t clusterCount = 0; // valid clusters are 2 to clusterCount + 1
    FatWidth::Width width = FatWidth::Fat12;
    // FAT32 only (0 on the other widths).
    uint32_t rootCluster = 0;
    uint32_t fsInfoSector = 0;

    static Result decode(uint8_t const* block, uint32_t blockSize, FatBootSector& out);

    uint32_t clusterBytes() const { return sectorsPerCluster * bytesPerSector; }
    uint32_t fatStart(uint32_t copy) const { return reservedSectors + copy * fatSize; }
    uint32_t rootDirStart() const { return reservedSectors + numFATs * fatSize; }
    uint32_t clusterStart(uint32_t cluster) const { return firstDataSector + (cluster - 2) * sectorsPerCluster; }
    bool isCluster(uint32_t n) const { return n >= 2 && n - 2 < clusterCount; }
};
