#pragma once

#include "gui/base/Comp.h"
#include "gui/base/Frame.h"
#include "platform/osgeometry/Point.h"

// The screen point of a point of a component: its place in its window plus the
// window's place on the screen (popups without an owner frame take screen points).
inline Point screenPointOf(Ref<Comp> const& comp, Point local)
{
    Point const inWindow = comp->screenPos();
    Ref<Frame> const frame = comp->getFrame();
    Point const window = frame ? frame->pos() : Point(0, 0);
    return Point(window.x + inWindow.x + local.x, window.y + inWindow.y + local.y);
}
