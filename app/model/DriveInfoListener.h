#pragma once

#include "runtime/RefCount.h"

// Told by the drive-information worker when it has finished.
class DriveInfoListener : public virtual RefCount {
public:
    virtual ~DriveInfoListener() = default;
    virtual void driveInfoDone() = 0;
};
