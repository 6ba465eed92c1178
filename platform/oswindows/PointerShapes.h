#pragma once

#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Point.h"

#include <cstdint>

// The pictures of the mouse pointer. A window names the one shown over it by
// number (Win::setCursor); an unknown number shows the arrow.
namespace PointerShapes {

enum Shape : uint32_t {
    arrow = 0,
    // Over links.
    hand = 1,
    // Over a window that takes no input yet.
    wait = 2,
};
constexpr uint32_t count = 3;

struct Picture {
    Dim size;
    // The pixel that points: the pointer's position on the screen.
    Point hotSpot;
};

Picture picture(uint32_t shape);
// The shape's size.width * size.height pixels, row by row, 0xAARRGGBB (alpha 0
// where the screen shows through); out holds at least that many.
void pixels(uint32_t shape, uint32_t* out);

}
