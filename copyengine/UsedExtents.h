#pragma once

#include "copyengine/CopyengineApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class FsVolume;

// The used-area map of a volume: its block runs in ascending order, never
// overlapping, either the used areas only or the whole map. One cursor per
// volume: one caller walks it at a time, from rewind to the next() that answers
// false. Other images call these by slot, so their order is fixed.
class COPYENGINE_API UsedExtents : public virtual Object {
public:
    static constexpr uint32_t noBlock = 0xFFFFFFFF;

    ~UsedExtents() override;

    // The next run as {first block, last block}, both inclusive; false (and the
    // run set to noBlock twice) when none is left.
    virtual bool next(uint32_t run[2]) = 0;
    virtual void rewind(bool usedOnly) = 0;
    // Free stretches of at most this many blocks between used ones are bridged.
    virtual uint32_t getMaxGap() = 0;
    virtual void setMaxGap(uint32_t blocks) = 0;
    // Blocks by which the run last handed out moves when the volume is grown to
    // newSizeBlocks.
    virtual uint32_t runInfo(uint64_t newSizeBlocks) = 0;

    // The volume face of the same object; empty for a map that is no volume.
    Ref<FsVolume> volume();

protected:
    UsedExtents() = default;

private:
    friend class FsVolumeBase;
    FsVolume* m_volumeFace = nullptr;
};
