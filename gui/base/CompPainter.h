#pragma once

#include "platform/osgeometry/Rect.h"
#include "platform/oswindows/DrawSurface.h"
#include "runtime/Ref.h"
#include "runtime/RefCount.h"

// Draws a widget at its component's local coordinates; area is the part to draw.
class CompPainter : public virtual RefCount {
public:
    virtual ~CompPainter() = default;
    virtual void paint(Ref<DrawSurface> const& surface, Rect area) = 0;
};
