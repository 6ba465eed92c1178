#include "copyengine/FsVolumeBase.h"

FsVolumeBase::FsVolumeBase()
{
    FsVolume::m_extentsFace = this;
    UsedExtents::m_volumeFace = this;
}

FsVolumeBase::~FsVolumeBase() = default;
