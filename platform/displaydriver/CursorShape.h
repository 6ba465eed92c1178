#pragma once

#include <cstdint>

// A pointer image as the server hands it to a driver: pixels in the screen's
// format and a mask of one bit per pixel, most significant bit first; mask bit 0
// shows the pointer's pixel, 1 leaves the screen visible.
struct CursorShape {
    uint32_t flags; // always 0 from the server
    uint32_t width;
    uint32_t height;
    uint32_t hotX;
    uint32_t hotY;
    uint32_t zero[2];
    void const* pixels;
    uint32_t pixelStride; // bytes per line
    uint8_t const* mask;
    uint32_t maskStride; // bytes per line
};

static_assert(sizeof(void*) != 4 || sizeof(CursorShape) == 44, "the shape record crosses the driver boundary");
