#pragma once

#include "platform/osfontfile/OsfontfileApi.h"
#include "platform/osgeometry/Point.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class DrawSurface;
class String;

// A bitmap font of Latin-1 text, as the window toolkit measures it. Other images
// call these by slot, so their order is fixed.
class OSFONTFILE_API Font : public Object {
public:
    ~Font() override;

    // The pixel height of a line.
    virtual uint32_t height() = 0;
    // The pixel width of the text (a null text is 0 wide).
    virtual uint32_t width(Ref<String> text) = 0;
    virtual uint32_t charWidth(char character) = 0;
    // Draws the text (0xRRGGBB) with its top-left corner at the point, in the surface's coordinates.
    virtual void drawText(Ref<DrawSurface> surface, Point topLeft, Ref<String> text, uint32_t colour) = 0;

protected:
    Font() = default;
};
