#pragma once

#include "copyengine/BlockRangeVolume.h"
#include "copyengine/CopyengineApi.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

// The volume of a device whose content is not recognised: the whole device as one
// block range (no run for a device of 0 blocks).
class COPYENGINE_API RawVolume : public BlockRangeVolume {
public:
    static Ref<FsVolume> create(Ref<BlockDev> device);
    // The same for a device whose file system was refused (VolumeRefusal).
    static Ref<FsVolume> create(Ref<BlockDev> device, uint32_t refusal);

    ~RawVolume() override;

    uint32_t getRefusal() override;

private:
    RawVolume(uint32_t blockCount, uint32_t refusal);

    uint32_t m_refusal;
};
