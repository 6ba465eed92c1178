#pragma once

#include "copyengine/CopyengineApi.h"
#include "disk/bootsector/NtfsBootSector.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The geometry of an NTFS volume, read from its boot sector, and the access to its
// clusters through one cached cluster buffer. Sector numbers are the device's
// blocks, so the sector size must be the block size.
class COPYENGINE_API NtfsBootInfo : public Object {
public:
    static constexpr uint64_t noCluster = ~uint64_t(0);
    // Boot sector offsets of the fields that are written back.
    static constexpr uint32_t sectorsPerTrackOffset = 0x18;
    static constexpr uint32_t headsOffset = 0x1A;
    static constexpr uint32_t totalSectorsOffset = 0x28;
    static constexpr uint32_t serialOffset = 0x48;
    static constexpr uint32_t serialBytes = 8;
    static constexpr uint32_t fixupStride = NtfsBootSector::fixupStride;

    // The answers of NtfsBootSector::decode.
    enum Result {
        Valid,
        NotNtfs, // no NTFS boot sector
        Inconsistent, // NTFS, but fields that cannot hold together
    };

    // The fields of a boot sector; decode (NtfsBootSector::decode) answers what it is.
    struct Fields : NtfsBootSector {};
    static Result decode(uint8_t const* block, uint32_t blockSize, Fields& fields);

    // Reads block 0 and decodes it; empty when it is no NTFS boot sector that this
    // device can carry: its sectors are not the device's blocks or it claims more
    // of them than the device has (logged when it looked like one).
    static Ref<NtfsBootInfo> create(Ref<BlockDev> device);

    ~NtfsBootInfo() override;

    Ref<BlockDev> device() const { return m_device; }
    uint32_t bytesPerSector() const { return m_fields.bytesPerSector; }
    uint32_t sectorsPerCluster() const { return m_fields.sectorsPerCluster; }
    uint64_t totalSectors() const { return m_fields.totalSectors; }
    uint64_t mftCluster() const { return m_fields.mftCluster; }
    uint32_t recordSize() const { return m_fields.recordSize; }
    uint32_t clusterBytes() const { return m_fields.bytesPerSector * m_fields.sectorsPerCluster; }
    // Whole clusters of the volume.
    uint64_t totalClusters() const { return m_fields.totalSectors / m_fields.sectorsPerCluster; }

    // Copies length bytes from byteOffset of a cluster, cut at the cluster's end;
    // bytes copied (0 when the cluster cannot be read).
    uint32_t readCluster(uint64_t cluster, uint32_t byteOffset, void* destination, uint32_t length);
    // Reads whole clusters from the first one on, in one read of the device and
    // past the cluster buffer (which holds what the disk holds); clusters read.
    uint32_t readClusters(uint64_t first, uint32_t count, void* destination);
    // Copies bytes into a cluster and writes the whole cluster back at once; bytes
    // written (0 when the cluster cannot be read or written).
    uint32_t writeCluster(uint64_t cluster, uint32_t byteOffset, void const* source, uint32_t length);

    // Stores the total in the boot sector and copies the boot sector to its
    // backups: the block after the volume's last sector and the last block of the
    // space the volume has (lastBlock); false when a write fails.
    bool setTotalSectors(uint64_t sectors, uint32_t lastBlock);

private:
    NtfsBootInfo(Ref<BlockDev> const& device, Fields const& fields, uint8_t* clusterBuffer);
    bool loadCluster(uint64_t cluster);

    Ref<BlockDev> m_device;
    Fields m_fields;
    uint8_t* m_clusterBuffer;
    uint64_t m_cachedCluster = noCluster;
};
