#include "copyengine/fat/FAT12Volume.h"

#include "runtime/Assert.h"

FAT12Volume::FAT12Volume(Ref<BlockDev> const& device, FatBootSector const& boot)
    : FATVolume(device, boot)
{
    KORVANE_ASSERT(boot.width == FatCodec::Fat12);
}

FAT12Volume::~FAT12Volume() = default;

int32_t FAT12Volume::getType()
{
    return FsType::Fat12;
}
