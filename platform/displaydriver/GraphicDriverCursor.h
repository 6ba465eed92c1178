#pragma once

#include "platform/displaydriver/CursorShape.h"

#include <cstdint>

// The mouse pointer. Other images call these by slot.
class GraphicDriverCursor {
public:
    virtual ~GraphicDriverCursor() = default;
    // The record stays the caller's and unchanged while the shape is in use.
    virtual void setShape(CursorShape const* shape) = 0;
    // Puts the hot spot at (x, y).
    virtual void moveTo(int32_t x, int32_t y) = 0;
    virtual void show(bool on) = 0;
};
