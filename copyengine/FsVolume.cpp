#include "copyengine/FsVolume.h"

#include "copyengine/FsVolumeBase.h"

FsVolume::~FsVolume() = default;

Ref<UsedExtents> FsVolume::usedExtents()
{
    return Ref<UsedExtents>(static_cast<UsedExtents*>(static_cast<FsVolumeBase*>(this)));
}
