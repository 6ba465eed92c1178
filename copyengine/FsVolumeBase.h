#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/FsVolume.h"
#include "copyengine/UsedExtents.h"

// What every volume derives from: one object with both faces, so that either face
// can be turned into the other.
class COPYENGINE_API FsVolumeBase : public FsVolume, public UsedExtents {
public:
    ~FsVolumeBase() override;

protected:
    FsVolumeBase();
};
