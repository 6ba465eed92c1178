#include "disk/bootsector/FileSystemSize.h"

#include "disk/bootsector/FatBootSector.h"
#include "disk/bootsector/NtfsBootSector.h"

namespace FileSystemSize {

uint64_t fromBootSector(uint8_t const* block, uint32_t blockSize)
{
    if (!block || blockSize == 0)
        return 0;
    uint64_t bytes = 0;
    FatBootSector fat;
    NtfsBootSector ntfs;
    if (FatBootSector::decode(block, blockSize, fat) == FatBootSector::Valid)
        bytes = uint64_t(fat.totalSectors) * fat.bytesPerSector;
    else if (NtfsBootSector::decode(block, blockSize, ntfs) == NtfsBootSector::Valid)
        // NTFS keeps its backup boot sector in the sector after those it counts.
        bytes = (ntfs.totalSectors + 1) * ntfs.bytesPerSector;
    return (bytes + blockSize - 1) / blockSize;
}

}
