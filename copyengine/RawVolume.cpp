#include "copyengine/RawVolume.h"

RawVolume::RawVolume(uint32_t blockCount)
    : BlockRangeVolume(0, blockCount - 1, blockCount == 0)
{
}

RawVolume::~RawVolume() = default;

Ref<FsVolume> RawVolume::create(Ref<BlockDev> device)
{
    uint32_t const blockCount = device ? device->blockCount() : 0;
    return Ref<FsVolume>(new RawVolume(blockCount));
}
