#pragma once

#include "runtime/RefCount.h"

#include <cstdint>

// Asked by a list field before each selection or cursor change; true allows it.
// The list holds it weakly, so the owner keeps it alive.
class ListFldCheck : public virtual RefCount {
public:
    virtual ~ListFldCheck() = default;
    virtual bool maySelect(int32_t index) = 0;
    virtual bool mayDeselect(int32_t index) = 0;
    virtual bool mayMoveCursor(int32_t index) = 0;
};
