#include "copyengine/UsedExtents.h"

#include "copyengine/FsVolume.h"

UsedExtents::~UsedExtents() = default;

Ref<FsVolume> UsedExtents::volume()
{
    return Ref<FsVolume>(m_volumeFace);
}
