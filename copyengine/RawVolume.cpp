#include "copyengine/RawVolume.h"

RawVolume::RawVolume(uint32_t blockCount, uint32_t refusal)
    : BlockRangeVolume(0, blockCount - 1, blockCount == 0)
    , m_refusal(refusal)
{
}

RawVolume::~RawVolume() = default;

Ref<FsVolume> RawVolume::create(Ref<BlockDev> device)
{
    return create(device, VolumeRefusal::none);
}

Ref<FsVolume> RawVolume::create(Ref<BlockDev> device, uint32_t refusal)
{
    uint32_t const blockCount = device ? device->blockCount() : 0;
    return Ref<FsVolume>(new RawVolume(blockCount, refusal));
}

uint32_t RawVolume::getRefusal()
{
    return m_refusal;
}
