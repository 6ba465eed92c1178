#pragma once

// The mouse pointer as the tests expect it on the screen.

#include "platform/oswindows/PointerShapes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Hands put(x, y, 0x00RRGGBB) every pixel of the shape that covers the screen
// with the pointer at (x, y); the screen shows through the others.
template <class Put> void composePointer(uint32_t shape, int32_t x, int32_t y, Put const& put)
{
    PointerShapes::Picture const picture = PointerShapes::picture(shape);
    std::vector<uint32_t> pixels(size_t(picture.size.width) * picture.size.height);
    PointerShapes::pixels(shape, pixels.data());
    for (uint32_t row = 0; row < picture.size.height; ++row) {
        for (uint32_t column = 0; column < picture.size.width; ++column) {
            uint32_t const pixel = pixels[size_t(row) * picture.size.width + column];
            if (pixel >> 24)
                put(x - picture.hotSpot.x + int32_t(column), y - picture.hotSpot.y + int32_t(row), pixel & 0xFFFFFF);
        }
    }
}
