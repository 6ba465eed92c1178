#pragma once

// What videocheck.exe draws, for the program and the tests that look at the screen.

#include <cstdint>

namespace VideoCheck {

constexpr uint32_t width = 640;
constexpr uint32_t height = 480;

// The square drawn in a second lock over the pattern, inclusive.
constexpr uint32_t squareLeft = 100;
constexpr uint32_t squareTop = 60;
constexpr uint32_t squareRight = 131;
constexpr uint32_t squareBottom = 83;

// The pattern's pixel (blue in the low byte), before the square.
inline uint32_t patternPixel(uint32_t x, uint32_t y)
{
    uint32_t const red = (x * 255) / (width - 1);
    uint32_t const green = (y * 255) / (height - 1);
    uint32_t const blue = ((x / 16 + y / 16) & 1) ? 0xC0 : 0x20;
    return red << 16 | green << 8 | blue;
}

constexpr uint32_t squarePixel = 0x00FFFFFF;

// The pixel the screen shows at the end.
inline uint32_t shownPixel(uint32_t x, uint32_t y)
{
    bool const inSquare = x >= squareLeft && x <= squareRight && y >= squareTop && y <= squareBottom;
    return inSquare ? squarePixel : patternPixel(x, y);
}

}
