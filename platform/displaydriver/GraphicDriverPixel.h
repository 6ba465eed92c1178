#pragma once

#include <cstdint>

// Single pixels of a display driver; colours are device pixel values. Other images
// call these by slot.
class GraphicDriverPixel {
public:
    virtual ~GraphicDriverPixel() = default;
    virtual void setPixel(int32_t x, int32_t y, uint32_t colour) = 0;
    virtual uint32_t getPixel(int32_t x, int32_t y) = 0;
};
