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

    ~RawVolume() override;

private:
    explicit RawVolume(uint32_t blockCount);
};
