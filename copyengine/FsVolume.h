#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

class UsedExtents;

// Kinds of volume, as FsVolume::getType answers them.
namespace FsType {
constexpr int32_t Fat12 = 0;
constexpr int32_t Fat16 = 1;
constexpr int32_t Fat32 = 2;
constexpr int32_t Ntfs = 3;
constexpr int32_t BlockRange = -2; // no recognised file system

// True for the kinds that are a file system of their own.
constexpr bool isFileSystem(int32_t type)
{
    return type == Fat12 || type == Fat16 || type == Fat32 || type == Ntfs;
}
}

// Why the probe took a device as a block range although its boot sector is of a
// file system it knows (FsVolume::getRefusal).
namespace VolumeRefusal {
constexpr uint32_t none = 0;
// A record of the file system is damaged: which clusters are in use cannot be
// known, so the device is copied whole.
constexpr uint32_t damagedRecord = 1;
}

// A volume as the copy and imaging code sees it: its size, free space, kind, the
// sizes it can live in, and its identity items. Sizes are in blocks of the device
// it was probed on. Every volume also has a UsedExtents face (usedExtents()).
// Other images call these by slot, so their order is fixed.
class COPYENGINE_API FsVolume : public virtual Object {
public:
    ~FsVolume() override;

    // Returns every cluster the file system marks as bad to the free space.
    virtual bool clearBadClusters() = 0;
    virtual uint64_t getTotalBlocks() = 0;
    virtual uint64_t getFreeBlocks() = 0;
    // Bytes of the serial number (0 when the volume has none).
    virtual uint32_t getVolumeIdSize() = 0;
    virtual bool getVolumeId(uint8_t* out, uint32_t size) = 0;
    virtual bool setVolumeId(uint8_t const* data, uint32_t size) = 0;
    // Rewrites the file system for a new size; the counters report progress when
    // both are given.
    virtual bool resize(uint64_t newSizeBlocks, uint32_t* progressDone, uint32_t* progressTotal) = 0;
    virtual int32_t getType() = 0;
    // Each pointer may be null.
    virtual void getSizeLimits(uint64_t* minBlocks, uint64_t* upperBlocks, uint64_t* ceilingBlocks) = 0;
    // Empty String when there is no label.
    virtual Ref<String> getVolumeLabel() = 0;
    // Whether resize() to that size would grow the file system: a kind that grows,
    // to a size it can take, with room for its grown tables. No by default.
    virtual bool canGrowTo(uint64_t newSizeBlocks);
    // Why the probe gave this block range in place of a file system it knows
    // (VolumeRefusal); none for every other volume.
    virtual uint32_t getRefusal();

    // The used-area face of the same object.
    Ref<UsedExtents> usedExtents();

protected:
    FsVolume() = default;

private:
    friend class FsVolumeBase;
    UsedExtents* m_extentsFace = nullptr;
};
