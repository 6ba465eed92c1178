#pragma once

#include "runtime/RefCount.h"

// The once-a-second call of the refresh timer.
class ProgressTick : public virtual RefCount {
public:
    virtual ~ProgressTick() = default;
    virtual void tick() = 0;
};
