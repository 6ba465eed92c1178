#include "copyengine/fat/FAT32Volume.h"

#include "runtime/Assert.h"

FAT32Volume::FAT32Volume(Ref<BlockDev> const& device, FatBootSector const& boot)
    : FATVolume(device, boot)
{
    KORVANE_ASSERT(boot.width == FatCodec::Fat32);
}

FAT32Volume::~FAT32Volume() = default;

int32_t FAT32Volume::getType()
{
    return FsType::Fat32;
}
