#pragma once

#include "platform/osgeometry/Dim.h"
#include "runtime/Object.h"

#include <cstdint>

// Pixel memory as the image code reads it: a size, the first line's address and
// the bytes from one line to the next.
class BitmapFace : public Object {
public:
    virtual Dim size() = 0;
    virtual uint8_t* pixels() = 0;
    virtual uint32_t bytesPerLine() = 0;
    // Kept for the client, never interpreted here.
    virtual uint32_t format() = 0;
    virtual uint32_t globalId() = 0;
    virtual void setGlobalId(uint32_t id) = 0;
};
