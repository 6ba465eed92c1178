#include "copyengine/UsedExtents.h"

#include "copyengine/FsVolumeBase.h"

UsedExtents::~UsedExtents() = default;

Ref<FsVolume> UsedExtents::volume()
{
    return Ref<FsVolume>(static_cast<FsVolume*>(static_cast<FsVolumeBase*>(this)));
}
