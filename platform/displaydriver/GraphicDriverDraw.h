#pragma once

#include <cstdint>

// Operations on one horizontal span (x1, y)..(x2, y), x1 <= x2, inclusive; pixel
// k is at x1 + k. Pixel arrays hold device pixels of the mode's size; bit strings
// are read most significant bit first (see driverBit). Other images call these by
// slot.
class GraphicDriverDraw {
public:
    virtual ~GraphicDriverDraw() = default;
    virtual void fillSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour) = 0;
    // Pixel k gets pixels[index + k] where mask bit bitOffset + k is 0.
    virtual void maskedSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index, uint8_t const* mask,
                            uint32_t bitOffset)
        = 0;
    // Pixel k gets colour1 where bit bitOffset + k is 1, colour0 where it is 0.
    virtual void patternSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour0, uint32_t colour1, uint8_t const* bits,
                             uint32_t bitOffset)
        = 0;
    // Pixel k gets the colour where bit bitOffset + k is 0.
    virtual void stippleSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour, uint8_t const* bits,
                             uint32_t bitOffset)
        = 0;
    virtual void writeSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index) = 0;
    virtual void readSpan(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index) = 0;
    // Copies the span to the one of equal length at (dx, dy); overlap is allowed.
    virtual void copySpan(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy) = 0;
};
