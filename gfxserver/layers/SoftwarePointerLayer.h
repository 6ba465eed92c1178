/*
 * Declares a layer that offers the mode, pixel, span, bulk and cursor interfaces itself and passes
 * the work to the same interfaces of a lower driver, except for the cursor, which it draws. The
 * position and shape give the visible rectangle, which in turn gives one span and two buffer rows
 * per pointer row. Drawing calls use these to keep the saved background and the screen in step.
 */
#pragma once

#include "gfxserver/layers/PointerImage.h"
#include "platform/displaydriver/GraphicDriverBase.h"

#include <cstdint>

// Draws the mouse pointer into the screen for drivers that have none, keeping
// what lies beneath it: drawing under the pointer goes to that copy (and shows
// where the pointer is transparent), reads under it come from the copy, and the
// pointer stays on top. Shapes are cut to 64 x 64 pixels and their hot spot kept
// inside them.
class SoftwarePointerLayer final : public GraphicDriverBase,
                                   public GraphicDriverMode,
                                   public GraphicDriverPixel,
                                   public GraphicDriverDraw,
                                   public GraphicDriverPoly,
                                   public GraphicDriverCursor {
public:
    explicit SoftwarePointerLayer(GraphicDriverBase* lower);
    ~SoftwarePointerLayer() override;

    GraphicDriverBase* lower() override;
    GraphicDriverMode* modeInterface() override;
    GraphicDriverPixel* pixelInterface() override;
    GraphicDriverDraw* drawInterface() override;
    GraphicDriverPoly* polyInterface() override;
    GraphicDriverCursor* cursorInterface() override;

    bool setMode(uint32_t mode) override;
    void loadPalette(uint32_t value) override;
    uint32_t currentMode() override;
    uint32_t modeCount() override;
    void modeInfo(uint32_t mode, ModeInfo* out) override;

    void setPixel(int32_t x, int32_t y, uint32_t colour) override;
    uint32_t getPixel(int32_t x, int32_t y) override;

    void fillSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour) override;
    void maskedSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index, uint8_t const* mask,
                    uint32_t bitOffset) override;
    void patternSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour0, uint32_t colour1, uint8_t const* bits,
                     uint32_t bitOffset) override;
    void stippleSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour, uint8_t const* bits,
                     uint32_t bitOffset) override;
    void writeSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index) override;
    void readSpan(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index) override;
    void copySpan(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy) override;

    void setPixels(DriverPoint const* points, uint32_t const* colours, uint32_t count) override;
    void getPixels(DriverPoint const* points, uint32_t* colours, uint32_t count) override;
    void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour) override;
    void fillSpans(DriverSpan const* spans, uint32_t const* colours, uint32_t count) override;
    void writeSpans(DriverSpan const* spans, void const* const* buffers, uint32_t count) override;
    void readSpans(DriverSpan const* spans, void* const* buffers, uint32_t count) override;
    void copySpans(DriverSpan const* spans, DriverPoint const* targets, uint32_t count) override;
    void fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) override;

    void setShape(CursorShape const* shape) override;
    void moveTo(int32_t x, int32_t y) override;
    void show(bool on) override;

private:
    // True only while the pointer is shown, so callers may use the image without checking m_shown
    // themselves.
    bool inside(int32_t x, int32_t y) const;
    // Puts the background back on the span's pointer row until relay() draws the pointer again.
    void lift(int32_t x1, int32_t y, int32_t x2);
    // Empties the queue that lift filled; each lift needs a relay after the drawing, or the
    // pointer's rows stay missing.
    void relay();
    void useMode(ModeInfo const& info);

    // Where the hot spot was last placed, kept so that a new shape can be laid out at the same
    // point.
    int32_t m_posX = 0;
    int32_t m_posY = 0;
    // First visible column and row of the shape; above zero only when the left or top screen edge
    // cuts it.
    uint32_t m_offX = 0;
    uint32_t m_offY = 0;
    // Visible rectangle in screen coordinates, corners inclusive. Right below left, as at the
    // start, means nothing is visible.
    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_right = -1;
    int32_t m_bottom = -1;
    uint32_t m_visibleWidth = 0;
    uint32_t m_visibleHeight = 0;
    // Entry v covers row m_top + v from m_left to m_right; only the first m_visibleHeight entries
    // are in use.
    DriverSpan m_spans[PointerImage::side] {};
    // These rows belong to m_image and must be fetched again whenever it is replaced.
    void* m_underRows[PointerImage::side] {};
    void* m_composedRows[PointerImage::side] {};
    // Rows lifted and not yet redrawn, counted from m_top. The flag for a row is set exactly while
    // the row is queued.
    uint32_t m_pendingCount = 0;
    uint32_t m_pendingRows[PointerImage::side] {};
    uint8_t m_pendingFlag[PointerImage::side] {};
    uint8_t m_shown = 0;
    // Set only for a shape that can be drawn; moveTo and show depend on it.
    uint8_t m_hasShape = 0;
    // A copy with size and hot spot cut to fit. The image keeps a pointer to it, so it must live
    // as long as the image uses it.
    CursorShape m_shape {};
    ModeInfo m_mode {};
    GraphicDriverBase* m_lower;
    GraphicDriverMode* m_lowerMode;
    GraphicDriverPixel* m_lowerPixel;
    GraphicDriverDraw* m_lowerDraw;
    GraphicDriverPoly* m_lowerPoly;
    // Owned here and replaced when the pixel size changes; the lower driver's interfaces are only
    // borrowed.
    PointerImage* m_image = nullptr;
    uint32_t m_bytesPerPixel = 0;
};
