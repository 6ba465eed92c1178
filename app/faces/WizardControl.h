#pragma once

#include "runtime/RefCount.h"

// The controller as the wizard window calls it.
class WizardControl : public virtual RefCount {
public:
    virtual ~WizardControl() = default;
    // Validates the current step and goes on.
    virtual void next() = 0;
    virtual void back() = 0;
    // Starts a copy: the copy summary question first.
    virtual void start() = 0;
    virtual void requestCancel() = 0;
    virtual void unused() = 0;
    // Asks whether to quit.
    virtual void close() = 0;
};
