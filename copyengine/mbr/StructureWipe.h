#pragma once

#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// Wipes what makes a device readable as a drive: the boot structures of every
// partition's file system, then the partition table (with a protective entry,
// also the 34 blocks at each end of the drive). A device whose block 0 holds a
// volume, or no table, is wiped as one volume.
class StructureWipe {
public:
    explicit StructureWipe(Ref<BlockDev> device);
    ~StructureWipe();
    StructureWipe(StructureWipe const&) = delete;
    StructureWipe& operator=(StructureWipe const&) = delete;

    void run();

    // Blocks of zeros written at the start of a volume of unknown kind.
    static constexpr uint32_t wipeBlocks = 256;
    // Blocks a table with a protective entry keeps at each end of the drive.
    static constexpr uint32_t protectiveTableBlocks = 34;

private:
    bool blockZeroHoldsVolume();
    void wipeVolume(Ref<BlockDev> const& volume);
    void zero(Ref<BlockDev> const& device, uint32_t start, uint32_t count);

    Ref<BlockDev> m_device;
    uint32_t m_blockSize = 0;
    uint8_t* m_zeros = nullptr;
};
