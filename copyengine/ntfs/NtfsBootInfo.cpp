#include "copyengine/ntfs/NtfsBootInfo.h"

#include "copyengine/LogLines.h"
#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

NtfsBootInfo::Result NtfsBootInfo::decode(uint8_t const* block, uint32_t blockSize, Fields& fields)
{
    static_assert(int(Valid) == int(NtfsBootSector::Valid) && int(NotNtfs) == int(NtfsBootSector::NotNtfs)
                  && int(Inconsistent) == int(NtfsBootSector::Inconsistent));
    return Result(NtfsBootSector::decode(block, blockSize, fields));
}

Ref<NtfsBootInfo> NtfsBootInfo::create(Ref<BlockDev> device)
{
    if (!device)
        return Ref<NtfsBootInfo>();
    uint32_t const blockSize = device->blockSize();
    if (blockSize < NtfsBootSector::minimumBlockSize)
        return Ref<NtfsBootInfo>();
    uint8_t* block = static_cast<uint8_t*>(Heap::alloc(blockSize));
    if (!block)
        return Ref<NtfsBootInfo>();
    Fields fields;
    Result result = NotNtfs;
    if (device->read(0, 1, block) == 1)
        result = decode(block, blockSize, fields);
    Heap::free(block);

    if (result == NotNtfs)
        return Ref<NtfsBootInfo>();
    if (result == Inconsistent) {
        logText(LogLevel::Error, "NTFS boot sector with an impossible layout");
        return Ref<NtfsBootInfo>();
    }
    // Sectors are addressed as blocks.
    if (fields.bytesPerSector != blockSize) {
        logHex(LogLevel::Error, "NTFS sector size differs from the block size: ", fields.bytesPerSector);
        return Ref<NtfsBootInfo>();
    }
    // A volume larger than its device: its map and sizes would describe blocks
    // that are not there.
    if (fields.totalSectors > device->blockCount()) {
        logText(LogLevel::Error, "NTFS boot sector with an impossible layout");
        return Ref<NtfsBootInfo>();
    }
    uint8_t* clusterBuffer = static_cast<uint8_t*>(Heap::alloc(fields.bytesPerSector * fields.sectorsPerCluster));
    if (!clusterBuffer)
        return Ref<NtfsBootInfo>();
    Ref<NtfsBootInfo> info(new NtfsBootInfo(device, fields, clusterBuffer));
    if (!info)
        Heap::free(clusterBuffer);
    return info;
}

NtfsBootInfo::NtfsBootInfo(Ref<BlockDev> const& device, Fields const& fields, uint8_t* clusterBuffer)
    : m_device(device)
    , m_fields(fields)
    , m_clusterBuffer(clusterBuffer)
{
}

NtfsBootInfo::~NtfsBootInfo()
{
    Heap::free(m_clusterBuffer);
}

bool NtfsBootInfo::loadCluster(uint64_t cluster)
{
    if (cluster == m_cachedCluster)
        return true;
    m_cachedCluster = noCluster;
    uint32_t const count = m_fields.sectorsPerCluster;
    // Block numbers are 32-bit.
    if (cluster > (uint64_t(0xFFFFFFFF) - (count - 1)) / count)
        return false;
    if (m_device->read(uint32_t(cluster * count), count, m_clusterBuffer) != count)
        return false;
    m_cachedCluster = cluster;
    return true;
}

uint32_t NtfsBootInfo::readCluster(uint64_t cluster, uint32_t byteOffset, void* destination, uint32_t length)
{
    uint32_t const size = clusterBytes();
    if (byteOffset >= size || !loadCluster(cluster))
        return 0;
    if (length > size - byteOffset)
        length = size - byteOffset;
    Mem::copy(m_clusterBuffer + byteOffset, destination, length);
    return length;
}

uint32_t NtfsBootInfo::readClusters(uint64_t first, uint32_t count, void* destination)
{
    uint64_t const perCluster = m_fields.sectorsPerCluster;
    uint64_t const blocks = uint64_t(count) * perCluster;
    // Block numbers and counts are 32-bit.
    if (count == 0 || blocks > 0xFFFFFFFFu || first > (uint64_t(0xFFFFFFFF) - blocks + 1) / perCluster)
        return 0;
    uint32_t const read = m_device->read(uint32_t(first * perCluster), uint32_t(blocks), destination);
    return read > blocks ? 0 : uint32_t(read / perCluster);
}

uint32_t NtfsBootInfo::writeCluster(uint64_t cluster, uint32_t byteOffset, void const* source, uint32_t length)
{
    uint32_t const size = clusterBytes();
    if (byteOffset >= size || !loadCluster(cluster))
        return 0;
    if (length > size - byteOffset)
        length = size - byteOffset;
    Mem::copy(source, m_clusterBuffer + byteOffset, length);
    uint32_t const count = m_fields.sectorsPerCluster;
    if (m_device->write(uint32_t(cluster * count), count, m_clusterBuffer) != count) {
        // The buffer no longer matches the disk.
        m_cachedCluster = noCluster;
        return 0;
    }
    return length;
}

bool NtfsBootInfo::setTotalSectors(uint64_t sectors, uint32_t lastBlock)
{
    uint8_t field[8];
    ByteOrder::writeLe64(field, sectors);
    if (sectors > lastBlock || lastBlock >= m_device->blockCount()
        || writeCluster(0, totalSectorsOffset, field, sizeof field) != sizeof field)
        return false;
    m_fields.totalSectors = sectors;
    // Block 0 is in the cluster buffer now.
    uint32_t const perCluster = m_fields.sectorsPerCluster;
    uint32_t const next = uint32_t(sectors);
    bool written = m_device->write(next, 1, m_clusterBuffer) == 1;
    if (lastBlock != next)
        written = m_device->write(lastBlock, 1, m_clusterBuffer) == 1 && written;
    if (m_cachedCluster == next / perCluster || m_cachedCluster == lastBlock / perCluster)
        m_cachedCluster = noCluster;
    return written;
}
