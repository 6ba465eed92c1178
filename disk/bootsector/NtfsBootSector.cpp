#include "disk/bootsector/NtfsBootSector.h"

#include "runtime/ByteOrder.h"
#include "runtime/Mem.h"

namespace {

constexpr char oemId[8] = { 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' ' };
constexpr uint32_t oemIdOffset = 3;
constexpr uint32_t bytesPerSectorOffset = 0x0B;
constexpr uint32_t sectorsPerClusterOffset = 0x0D;
constexpr uint32_t totalSectorsOffset = 0x28;
constexpr uint32_t mftClusterOffset = 0x30;
constexpr uint32_t recordSizeOffset = 0x40;

bool isPowerOfTwoIn(uint32_t value, uint32_t low, uint32_t high)
{
    return value >= low && value <= high && (value & (value - 1)) == 0;
}

}

NtfsBootSector::Result NtfsBootSector::decode(uint8_t const* block, uint32_t blockSize, NtfsBootSector& fields)
{
    if (blockSize < minimumBlockSize || !Mem::equal(block + oemIdOffset, oemId, sizeof oemId))
        return NotNtfs;
    fields.bytesPerSector = ByteOrder::readLe16(block + bytesPerSectorOffset);
    fields.sectorsPerCluster = block[sectorsPerClusterOffset];
    if (!isPowerOfTwoIn(fields.bytesPerSector, 512, 4096) || !isPowerOfTwoIn(fields.sectorsPerCluster, 1, 128))
        return NotNtfs;
    fields.totalSectors = ByteOrder::readLe64(block + totalSectorsOffset);
    fields.mftCluster = ByteOrder::readLe64(block + mftClusterOffset);

    int32_t const recordSizeValue = int8_t(block[recordSizeOffset]);
    uint64_t recordSize;
    if (recordSizeValue >= 0)
        recordSize = uint64_t(recordSizeValue) * fields.sectorsPerCluster * fields.bytesPerSector;
    else if (recordSizeValue >= -16)
        recordSize = uint64_t(1) << -recordSizeValue;
    else
        return Inconsistent;
    // A record is a whole number of fix-up strides.
    if (recordSize < fixupStride || recordSize > largestRecord || recordSize % fixupStride != 0)
        return Inconsistent;
    fields.recordSize = uint32_t(recordSize);

    uint64_t const clusters = fields.totalSectors / fields.sectorsPerCluster;
    if (clusters == 0 || fields.mftCluster >= clusters)
        return Inconsistent;
    return Valid;
}
