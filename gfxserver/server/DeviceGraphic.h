#pragma once

#include "gfxserver/server/Image.h"
#include "platform/displaydriver/GraphicDriverBase.h"
#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Point.h"
#include "platform/osgeometry/Rect.h"
#include "platform/osgeometry/Region.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// Draws through a driver into the part of the screen it is allowed to touch.
// Drawing coordinates are relative to the graphic's origin; its three regions are
// kept in screen coordinates: the clip region (given by views), the client's own
// clip (empty: none) and the area to repaint (only kept). A pixel is drawn when it
// lies in the clip region and, when the client's clip is not empty, in that too.
// Colours are device pixel values.
//
// Filled shapes cover the pixels whose centres lie inside (even-odd rule); a centre
// on a left or top edge is inside, one on a right or bottom edge outside. Rectangles
// are inclusive of their right and bottom; lines include both end points.
class DeviceGraphic : public Object {
public:
    DeviceGraphic(GraphicDriverBase* driver, Ref<Image> const& screen);
    ~DeviceGraphic() override;

    // Binds the graphic to the driver stack and screen format now in force.
    void updateDevice(GraphicDriverBase* driver, Ref<Image> const& screen);
    void id(uint32_t globalId) { m_id = globalId; }

    // The screen's pixel; 0 off the screen.
    uint32_t getPixel(int32_t x, int32_t y);
    void setPixel(int32_t x, int32_t y, uint32_t colour);
    void setPixels(Point const* points, uint32_t const* colours, uint32_t count);
    void line(Point first, Point second, uint32_t colour);
    void frameRect(Rect rect, uint32_t colour);
    void fillRect(Rect rect, uint32_t colour);
    // Exclusive-or of the colour into the pixels.
    void invertRect(Rect rect, uint32_t colour);
    void invertFrame(Rect rect, uint32_t colour);
    // Corners are quarter ellipses of the given width and height (cut to the rectangle).
    void frameRoundRect(Rect rect, Dim corner, uint32_t colour);
    void fillRoundRect(Rect rect, Dim corner, uint32_t colour);
    // The 8 x 8 pattern has rows 0 to 3 in the bytes of the first word (low byte
    // first) and rows 4 to 7 in the second, the leftmost pixel in the top bit.
    // Anchored at the graphic's origin: set pixels get the colour / clear pixels get
    // it / set pixels are inverted by it; anchored at the screen's: as the first two.
    void patternFill(Rect rect, uint32_t low, uint32_t high, uint32_t colour);
    void clearPatternFill(Rect rect, uint32_t low, uint32_t high, uint32_t colour);
    void patternInvert(Rect rect, uint32_t low, uint32_t high, uint32_t colour);
    void screenPatternFill(Rect rect, uint32_t low, uint32_t high, uint32_t colour);
    void screenClearPatternFill(Rect rect, uint32_t low, uint32_t high, uint32_t colour);
    void polyline(Point const* points, uint32_t count, uint32_t colour);
    void fillPolygon(Point const* points, uint32_t count, uint32_t colour);
    void fillRegion(Ref<Region> const& region, uint32_t colour);
    // Draws the source rectangle of the image (in the screen's format) scaled to the
    // target rectangle, leaving pixels that its mask hides.
    void drawImage(Ref<Image> const& image, Rect source, Rect target);
    // As drawImage, leaving source pixels equal to the key, combined by the operation.
    void drawImageKeyed(Ref<Image> const& image, Rect source, Rect target, uint32_t key, uint32_t operation);
    // Operations: 0 copy, 1 exclusive-or, 2 and, 3 or.
    void drawImageCombined(Ref<Image> const& image, Rect source, Rect target, uint32_t operation);
    // Moves the region's pixels so that its bounding corner lands on the point.
    void copyRegion(Ref<Region> const& region, Point target);
    void copyRect(Rect rect, Point target);

    Ref<Region> clipRegion() const { return m_clip; }
    void setClipRegion(Ref<Region> const& region);
    Ref<Region> clientClip() const { return m_clientClip; }
    void setClientClip(Ref<Region> const& region);
    Ref<Region> repaintArea() const { return m_repaint; }
    void setRepaintArea(Ref<Region> const& region);
    // Adds to the area; it grows until the client takes it.
    void addRepaintArea(Ref<Region> const& region);
    uint32_t globalId() const { return m_id; }
    Point origin() const { return m_origin; }
    void setOrigin(Point origin) { m_origin = origin; }

private:
    enum class Mix { set, exclusiveOr };

    void bind(GraphicDriverBase* driver, Ref<Image> const& screen);
    Rect onScreen(Rect rect) const;
    void updateEffective();
    // Screen coordinates from here on.
    void span(int32_t x1, int32_t y, int32_t x2, uint32_t colour, Mix mix);
    void pixel(int32_t x, int32_t y, uint32_t colour);
    void frame(Rect rect, uint32_t colour, Mix mix);
    static void roundShape(Rect rect, Dim corner, int64_t* rx, int64_t* ry);
    void roundRect(Rect rect, Dim corner, uint32_t colour, bool outline);
    void pattern(Rect rect, uint32_t low, uint32_t high, uint32_t colour, bool onSet, Mix mix, bool screenAnchor);
    void image(Ref<Image> const& image, Rect source, Rect target, bool keyed, uint32_t key, uint32_t operation);
    uint8_t* scratch(uint32_t bytes);

    GraphicDriverBase* m_driver = nullptr;
    GraphicDriverPixel* m_pixel = nullptr;
    GraphicDriverDraw* m_draw = nullptr;
    GraphicDriverPoly* m_poly = nullptr;
    Ref<Image> m_screen;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_bytesPerPixel = 4;
    Ref<Region> m_clip;
    Ref<Region> m_clientClip;
    Ref<Region> m_repaint;
    Ref<Region> m_effective;
    Point m_origin;
    uint32_t m_id = 0;
    uint8_t* m_scratch = nullptr;
    uint32_t m_scratchBytes = 0;
};
