#pragma once

#include "platform/displaydriver/CursorShape.h"

#include <cstdint>

// What the software pointer keeps of the screen: `under` (the screen beneath the
// pointer) and `composed` (under with the pointer drawn over it), 64 x 64 pixels
// each. Rows and columns are those of the pointer's visible part, which starts at
// shape column offX and row offY. PointerImage8, PointerImage16 and PointerImage32
// differ in the size of a pixel.
class PointerImage {
public:
    static constexpr uint32_t side = 64;

    static PointerImage* create(uint32_t bytesPerPixel);

    virtual ~PointerImage() = default;
    virtual void setShape(CursorShape const* shape) = 0;
    virtual void setOffsets(uint32_t offX, uint32_t offY) = 0;
    // Stores the screen's pixel beneath the pointer; true where the pointer is
    // transparent there (the composed pixel then follows).
    virtual bool setUnder(uint32_t column, uint32_t row, uint32_t colour) = 0;
    virtual uint32_t getUnder(uint32_t column, uint32_t row) = 0;
    virtual void composeAll() = 0;
    virtual void composeLine(uint32_t row) = 0;
    virtual void* composedRow(uint32_t row) = 0;
    virtual void* underRow(uint32_t row) = 0;
};
