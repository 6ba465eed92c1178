#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/fat/FATVolume.h"

// A FAT volume with 16-bit cluster entries.
class COPYENGINE_API FAT16Volume : public FATVolume {
public:
    FAT16Volume(Ref<BlockDev> const& device, FatBootSector const& boot);
    ~FAT16Volume() override;

    int32_t getType() override;
};
