#pragma once

#include <cstdint>

// The terminal's built-in 8 x 16 font: one byte per pixel row, the leftmost pixel
// in the top bit.
class TerminalFont {
public:
    static constexpr uint32_t height = 16;
    // The glyph of a character; characters without one show a box.
    static uint8_t const* glyph(uint8_t character);
};
