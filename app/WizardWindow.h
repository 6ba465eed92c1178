#pragma once

#include "app/WizardControl.h"
#include "gui/base/ContainerInt.h"
#include "runtime/Object.h"

#include <cstdint>

// The wizard below the logo strip and the selection summary: one step's page at a
// time with its header and the navigation buttons, whose clicks and keys become
// calls of the controller's WizardControl face.
class WizardWindow : public Object, public virtual ContainerInt {
public:
    static Ref<WizardWindow> create(Ref<WizardControl> control);
    ~WizardWindow() override = default;
    // The step shown: 0 copy type, 1 source, 2 targets, 3 options, 4 copy screen.
    virtual uint32_t step() = 0;
    virtual void showPage(uint32_t step) = 0;
};
