#include "copyengine/fat/FAT16Volume.h"

#include "runtime/Assert.h"

FAT16Volume::FAT16Volume(Ref<BlockDev> const& device, FatBootSector const& boot)
    : FATVolume(device, boot)
{
    KORVANE_ASSERT(boot.width == FatCodec::Fat16);
}

FAT16Volume::~FAT16Volume() = default;

int32_t FAT16Volume::getType()
{
    return FsType::Fat16;
}
