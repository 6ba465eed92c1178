#pragma once

// What gfxcheck.exe puts on the screen through the graphics server, for the
// program and for the test that composes the expected screen.

#include <cstdint>

namespace GfxCheck {

constexpr uint32_t width = 640;
constexpr uint32_t height = 480;

// View A: a frame graphic over the whole view and a content graphic inset by 10.
constexpr int32_t aLeft = 40;
constexpr int32_t aTop = 40;
constexpr int32_t aWidth = 200;
constexpr int32_t aHeight = 150;
constexpr int32_t aInset = 10;
constexpr uint32_t aFrame = 0x00C02020;
constexpr uint32_t aContent = 0x002040C0;
// View A ends moved left by this much, uncovering a strip of B.
constexpr int32_t aMove = -20;

// View B, one graphic, with the image drawn at an offset inside it.
constexpr int32_t bLeft = 140;
constexpr int32_t bTop = 100;
constexpr int32_t bWidth = 160;
constexpr int32_t bHeight = 120;
constexpr uint32_t bColour = 0x0030A040;
constexpr int32_t imageX = 120;
constexpr int32_t imageY = 90;
constexpr uint32_t imageSide = 16;

// The image's pixel, and whether its mask shows it (a triangle below the diagonal is hidden).
inline uint32_t imagePixel(uint32_t x, uint32_t y)
{
    return (x * 16) << 16 | (y * 16) << 8 | 0x80;
}

inline bool imageShown(uint32_t x, uint32_t y)
{
    return x >= y;
}

}
