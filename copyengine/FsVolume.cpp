#include "copyengine/FsVolume.h"

#include "copyengine/UsedExtents.h"

FsVolume::~FsVolume() = default;

Ref<UsedExtents> FsVolume::usedExtents()
{
    return Ref<UsedExtents>(m_extentsFace);
}

bool FsVolume::canGrowTo(uint64_t)
{
    return false;
}

uint32_t FsVolume::getRefusal()
{
    return VolumeRefusal::none;
}
