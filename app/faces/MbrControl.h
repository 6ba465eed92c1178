#pragma once

#include "copyengine/mbr/MbrHelperOptions.h"
#include "runtime/RefCount.h"

// The controller as the partition-table options dialog answers it.
class MbrControl : public virtual RefCount {
public:
    virtual ~MbrControl() = default;
    virtual void skipAdjustment() = 0;
    virtual void processMbr(MbrHelperOptions options, bool showSignature) = 0;
};
