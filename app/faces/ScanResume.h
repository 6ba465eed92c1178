#pragma once

#include "runtime/RefCount.h"

// The drive-scan wait box's way back into the wizard's step machine.
class ScanResume : public virtual RefCount {
public:
    virtual ~ScanResume() = default;
    // Validates the current step again without a new scan.
    virtual void resumeStep() = 0;
};
