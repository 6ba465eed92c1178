#pragma once

#include "gfxserver/layers/FrameOverlayControl.h"
#include "platform/displaydriver/GraphicDriverBase.h"

#include <cstdint>

// The topmost driver layer: keeps the outline of one rectangle inverted on the
// screen and makes every drawing operation respect it, so that what is drawn
// under the outline shows inverted and what is read from under it reads true.
// The outline is made of the pixels its four edges cover an odd number of times
// (the top and bottom rows, the left and right columns between them), cut to the
// screen; every operation walks only that on-screen part.
class FrameOverlay final : public GraphicDriverBase,
                           public GraphicDriverMode,
                           public GraphicDriverPixel,
                           public GraphicDriverDraw,
                           public GraphicDriverPoly,
                           public FrameOverlayControl {
public:
    explicit FrameOverlay(GraphicDriverBase* lower);
    ~FrameOverlay() override;

    FrameOverlayControl* control();

    GraphicDriverBase* lower() override;
    GraphicDriverMode* modeInterface() override;
    GraphicDriverPixel* pixelInterface() override;
    GraphicDriverDraw* drawInterface() override;
    GraphicDriverPoly* polyInterface() override;
    GraphicDriverCursor* cursorInterface() override;

    void setRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void show(bool on) override;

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

private:
    struct Run {
        int32_t first;
        int32_t last;
    };

    // The outline's on-screen runs on row y, left to right; answers their count (0 to 2).
    uint32_t runsOn(int32_t y, Run runs[2]) const;
    bool onOutline(int32_t x, int32_t y) const;
    bool crosses(int32_t x1, int32_t y, int32_t x2) const;
    void invertOutline();
    // Complements the outline's pixels on the span; twice restores them.
    void invertOn(int32_t x1, int32_t y, int32_t x2);
    void readMode();

    GraphicDriverBase* m_lower;
    GraphicDriverPixel* m_lowerPixel;
    GraphicDriverDraw* m_lowerDraw;
    GraphicDriverPoly* m_lowerPoly;
    GraphicDriverMode* m_lowerMode;
    GraphicDriverCursor* m_lowerCursor;
    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_right = 1;
    int32_t m_bottom = 1;
    bool m_visible = false;
    ModeInfo m_mode {};
    uint32_t* m_lineBuffer = nullptr;
};
