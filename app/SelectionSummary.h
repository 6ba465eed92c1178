#pragma once

#include "gui/base/ContainerInt.h"
#include "runtime/Object.h"
#include "runtime/String.h"

#include <cstdint>

// The panel that lists the four steps of a copy set-up with what was chosen so
// far and the product's information lines.
class SelectionSummary : public Object, public virtual ContainerInt {
public:
    static Ref<SelectionSummary> create();
    ~SelectionSummary() override = default;
    // Step 0 to 3.
    virtual void highlightStep(uint32_t step) = 0;
    // Information line 0 to 3; an empty text shows nothing.
    virtual void setInfo(uint32_t line, Ref<String> text) = 0;
};
