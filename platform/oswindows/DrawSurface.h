#pragma once

#include "platform/osgeometry/Point.h"
#include "platform/osgeometry/Rect.h"
#include "platform/osgeometry/Region.h"
#include "platform/osgraphics/Image.h"
#include "platform/oswindows/OswindowsApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The drawing surface of one window. Colours are 0xRRGGBB. Coordinates are the
// window's, relative to the origin, except those of copyArea, setClip, damage and
// addDamage. Other images call these by slot, so their order is fixed.
class OSWINDOWS_API DrawSurface : public Object {
public:
    ~DrawSurface() override;

    // Both end points included.
    virtual void line(Point from, Point to, uint32_t colour) = 0;
    virtual void hline(int32_t x1, int32_t y, int32_t x2, uint32_t colour) = 0;
    virtual void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour) = 0;
    virtual void frameRect(Rect rect, uint32_t colour) = 0;
    virtual void fillRect(Rect rect, uint32_t colour) = 0;
    // The source part of the image scaled into the destination.
    virtual void drawImage(Ref<Image> image, Rect source, Rect destination) = 0;
    virtual void drawImageAt(Ref<Image> image, Point topLeft) = 0;
    virtual void copyArea(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t destX, int32_t destY) = 0;
    virtual void flush() = 0;
    // An empty Ref lifts the limit.
    virtual void setClip(Ref<Region> clip) = 0;
    // The damage collected so far; the surface's area starts empty again.
    virtual void damage(Ref<Region>* out) = 0;
    virtual void addDamage(Ref<Region> region) = 0;
    // Takes the areas the window manager exposed into the damage.
    virtual void collectDamage() = 0;
    virtual void setOrigin(int32_t x, int32_t y) = 0;

protected:
    DrawSurface() = default;
};
