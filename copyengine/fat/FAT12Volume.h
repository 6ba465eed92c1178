#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/fat/FATVolume.h"

// A FAT volume with 12-bit cluster entries.
class COPYENGINE_API FAT12Volume : public FATVolume {
public:
    FAT12Volume(Ref<BlockDev> const& device, FatBootSector const& boot);
    ~FAT12Volume() override;

    int32_t getType() override;
};
