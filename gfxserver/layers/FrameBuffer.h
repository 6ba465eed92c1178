/*
 * Declares a layer that is at once driver, mode, pixel, draw and poly interface, so it can hand
 * out itself wherever the lower driver offers nothing. A mode has to be set before drawing has any
 * effect, because only setMode creates the mapping. Coordinates go unchecked to the line table, so
 * callers clip to the screen first.
 */
#pragma once

#include "gfxserver/layers/FrameLines.h"
#include "platform/displaydriver/GraphicDriverBase.h"

#include <cstdint>

// The driver layer that draws a mode with a linear frame buffer by writing the
// mapped memory itself; FrameBuffer8, FrameBuffer16 and FrameBuffer32 differ only
// in the size of a pixel. It hands out the lower driver's pixel, draw and poly
// interfaces where the lower driver has them, and never a pointer interface.
template <class Pixel>
class FrameBuffer : public GraphicDriverBase,
                    public GraphicDriverMode,
                    public GraphicDriverPixel,
                    public GraphicDriverDraw,
                    public GraphicDriverPoly {
public:
    // The lower driver is borrowed: the destructor does not delete it, and it has to outlive the
    // calls made here.
    explicit FrameBuffer(GraphicDriverBase* lower);
    ~FrameBuffer() override;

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

    // Spans include both ends, so 10 to 29 is 20 pixels. x2 may be at most one less than x1, which
    // gives an empty span; anything lower wraps to a huge unsigned count.
    void fillSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour) override;
    // Copies the pixels whose mask bit is 0 and leaves the others alone. The bit at bitOffset
    // belongs to x1, and index counts pixels, not bytes.
    void maskedSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index, uint8_t const* mask,
                    uint32_t bitOffset) override;
    // A set bit paints colour1, a clear bit colour0, so every pixel of the span is written.
    void patternSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour0, uint32_t colour1, uint8_t const* bits,
                     uint32_t bitOffset) override;
    // Paints where the bit is 0 and keeps the screen where it is 1.
    void stippleSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour, uint8_t const* bits,
                     uint32_t bitOffset) override;
    void writeSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index) override;
    void readSpan(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index) override;
    // (dx, dy) is where the pixel at x1 lands; it is a position, not a distance.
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
    void unmap();

    // Owned, and given back through VMem, unlike the line table, which comes from the heap.
    uint8_t* m_frameBuffer = nullptr;
    // One address per screen line. m_frame only borrows this table, so it has to be unbound
    // whenever the table is freed.
    uint8_t** m_lines = nullptr;
    ModeInfo m_mode {};
    GraphicDriverBase* m_lower;
    GraphicDriverMode* m_lowerMode;
    // This and the next two are never null: each points to the lower driver's interface or to this
    // object.
    GraphicDriverPixel* m_pixelTarget;
    GraphicDriverDraw* m_drawTarget;
    GraphicDriverPoly* m_polyTarget;
    FrameLines<Pixel> m_frame;
};

class FrameBuffer8 final : public FrameBuffer<uint8_t> {
public:
    using FrameBuffer::FrameBuffer;
};

class FrameBuffer16 final : public FrameBuffer<uint16_t> {
public:
    using FrameBuffer::FrameBuffer;
};

class FrameBuffer32 final : public FrameBuffer<uint32_t> {
public:
    using FrameBuffer::FrameBuffer;
};

// Keeps files that include this header from instantiating the members themselves; they link to the
// instantiations in FrameBuffer.cpp.
extern template class FrameBuffer<uint8_t>;
extern template class FrameBuffer<uint16_t>;
extern template class FrameBuffer<uint32_t>;
