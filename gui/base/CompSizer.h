#pragma once

#include "platform/osgeometry/Dim.h"
#include "runtime/RefCount.h"

#include <cstdint>

// A widget's own size of a kind (0 minimum, 1 preferred, 2 maximum).
class CompSizer : public virtual RefCount {
public:
    virtual ~CompSizer() = default;
    virtual void size(Dim* out, uint32_t kind) = 0;
};
