#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/fat/FATVolume.h"

// A FAT volume with 32-bit cluster entries.
class COPYENGINE_API FAT32Volume : public FATVolume {
public:
    FAT32Volume(Ref<BlockDev> const& device, FatBootSector const& boot);
    ~FAT32Volume() override;

    int32_t getType() override;
};
