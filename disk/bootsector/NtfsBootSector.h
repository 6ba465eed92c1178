#pragma once

#include <cstdint>

// The geometry of an NTFS volume as its boot sector (block 0) gives it: decode
// refuses a boot sector whose sizes are no powers of two in range or whose MFT
// lies beyond the volume.
struct NtfsBootSector {
    enum Result {
        Valid,
        NotNtfs, // no NTFS boot sector
        Inconsistent, // NTFS, but fields that cannot hold together
    };

    // The smallest block that holds every field read here.
    static constexpr uint32_t minimumBlockSize = 0x50;
    // Update sequence fix-ups protect every 512 bytes of a record, whatever the
    // sector size.
    static constexpr uint32_t fixupStride = 512;
    static constexpr uint32_t largestRecord = 0x10000;

    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint64_t totalSectors = 0;
    uint64_t mftCluster = 0;
    uint32_t recordSize = 0;

    static Result decode(uint8_t const* block, uint32_t blockSize, NtfsBootSector& fields);
};
