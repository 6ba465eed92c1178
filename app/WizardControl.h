#pragma once

#include "runtime/RefCount.h"

// What the wizard window asks of the application controller: its buttons and keys
// end up here, and the controller decides which page comes next.
class WizardControl : public virtual RefCount {
public:
    virtual ~WizardControl() = default;
    // Validates the current step and goes on.
    virtual void next() = 0;
    virtual void back() = 0;
    // Starts the copy (asks with the copy summary first).
    virtual void start() = 0;
    virtual void requestCancel() = 0;
    // Does nothing.
    virtual void idle() = 0;
    // Asks whether to quit.
    virtual void close() = 0;
};
