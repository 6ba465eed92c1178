#pragma once

#include "platform/oswindows/DrawSurface.h"
#include "runtime/Ref.h"
#include "runtime/RefCount.h"

// Draws over a component on a surface already clipped and moved to it.
class CompOverlay : public virtual RefCount {
public:
    virtual ~CompOverlay() = default;
    virtual void draw(Ref<DrawSurface> const& surface) = 0;
};
