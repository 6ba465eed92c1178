/*
 * Draws by writing to the frame buffer that setMode maps into memory. setMode switches the lower
 * driver, drops the old mapping and builds a table with the address of each screen line, which
 * m_frame then uses for all drawing. The constructor decides for each interface whether callers
 * get the lower driver's or this layer's own. Mode queries and the palette go down unchanged.
 */
#include "gfxserver/layers/FrameBuffer.h"

#include "runtime/Heap.h"
#include "runtime/VMem.h"

// Each interface is chosen separately and only once, so a lower driver with pixels but no spans
// gives a mix of both. The lower mode interface has no such substitute and has to exist.
template <class Pixel>
FrameBuffer<Pixel>::FrameBuffer(GraphicDriverBase* lower)
    : m_lower(lower)
    , m_lowerMode(lower->modeInterface())
    , m_pixelTarget(lower->pixelInterface() ? lower->pixelInterface() : this)
    , m_drawTarget(lower->drawInterface() ? lower->drawInterface() : this)
    , m_polyTarget(lower->polyInterface() ? lower->polyInterface() : this)
{
}

template <class Pixel> FrameBuffer<Pixel>::~FrameBuffer()
{
    unmap();
}

// Releases the mapping and the line table and clears both pointers, so that a later call does not
// free them again. Unbinding m_frame matters as much: it would otherwise draw through the freed
// table.
template <class Pixel> void FrameBuffer<Pixel>::unmap()
{
    if (m_frameBuffer)
        VMem::free(m_frameBuffer);
    Heap::free(m_lines);
    m_frameBuffer = nullptr;
    m_lines = nullptr;
    m_frame.bind(nullptr);
}

template <class Pixel> GraphicDriverBase* FrameBuffer<Pixel>::lower()
{
    return m_lower;
}

template <class Pixel> GraphicDriverMode* FrameBuffer<Pixel>::modeInterface()
{
    return this;
}

template <class Pixel> GraphicDriverPixel* FrameBuffer<Pixel>::pixelInterface()
{
    return m_pixelTarget;
}

template <class Pixel> GraphicDriverDraw* FrameBuffer<Pixel>::drawInterface()
{
    return m_drawTarget;
}

template <class Pixel> GraphicDriverPoly* FrameBuffer<Pixel>::polyInterface()
{
    return m_polyTarget;
}

template <class Pixel> GraphicDriverCursor* FrameBuffer<Pixel>::cursorInterface()
{
    return nullptr;
}

// Returns false only if the mode has no linear frame buffer or the lower driver refuses it; the
// old mapping then stays in use. A true result says that the mode is set, not that memory is
// mapped: if mapping fails, drawing does nothing and pixels read as 0.
template <class Pixel> bool FrameBuffer<Pixel>::setMode(uint32_t mode)
{
    ModeInfo info {};
    m_lowerMode->modeInfo(mode, &info);
    if (!info.linearFrameBuffer || !m_lowerMode->setMode(mode))
        return false;
    // Asked again after the switch, so that the mapping rests on what the lower driver reports
    // once the mode is set.
    m_lowerMode->modeInfo(mode, &info);
    m_mode = info;
    unmap();
    // Without a mapping the layer has nothing to draw on; the mode stays set below.
    uint64_t const size = uint64_t(info.height) * info.bytesPerLine;
    // The size is worked out in 64 bits because VMem::map gets it as 32 bits. The limit on the
    // height keeps the size of a table of four-byte pointers within 32 bits as well.
    if (size == 0 || size > 0xFFFFFFFFu || info.height > 0x3FFFFFFFu)
        return true;
    m_frameBuffer = static_cast<uint8_t*>(VMem::map(info.physicalAddress, uint32_t(size), true));
    if (!m_frameBuffer)
        return true;
    m_lines = static_cast<uint8_t**>(Heap::alloc(info.height * uint32_t(sizeof(uint8_t*))));
    if (!m_lines) {
        unmap();
        return true;
    }
    for (uint32_t y = 0; y < info.height; ++y)
        m_lines[y] = m_frameBuffer + y * info.bytesPerLine;
    // Bound last, when every entry is filled in.
    m_frame.bind(m_lines);
    return true;
}

template <class Pixel> void FrameBuffer<Pixel>::loadPalette(uint32_t value)
{
    m_lowerMode->loadPalette(value);
}

template <class Pixel> uint32_t FrameBuffer<Pixel>::currentMode()
{
    return m_lowerMode->currentMode();
}

template <class Pixel> uint32_t FrameBuffer<Pixel>::modeCount()
{
    return m_lowerMode->modeCount();
}

template <class Pixel> void FrameBuffer<Pixel>::modeInfo(uint32_t mode, ModeInfo* out)
{
    m_lowerMode->modeInfo(mode, out);
}

template <class Pixel> void FrameBuffer<Pixel>::setPixel(int32_t x, int32_t y, uint32_t colour)
{
    m_frame.setPixel(x, y, colour);
}

template <class Pixel> uint32_t FrameBuffer<Pixel>::getPixel(int32_t x, int32_t y)
{
    return m_frame.getPixel(x, y);
}

template <class Pixel> void FrameBuffer<Pixel>::fillSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour)
{
    m_frame.fillSpan(x1, y, x2, colour);
}

template <class Pixel>
void FrameBuffer<Pixel>::maskedSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index,
                                    uint8_t const* mask, uint32_t bitOffset)
{
    m_frame.maskedSpan(x1, y, x2, pixels, index, mask, bitOffset);
}

template <class Pixel>
void FrameBuffer<Pixel>::patternSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour0, uint32_t colour1,
                                     uint8_t const* bits, uint32_t bitOffset)
{
    m_frame.patternSpan(x1, y, x2, colour0, colour1, bits, bitOffset);
}

template <class Pixel>
void FrameBuffer<Pixel>::stippleSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour, uint8_t const* bits,
                                     uint32_t bitOffset)
{
    m_frame.stippleSpan(x1, y, x2, colour, bits, bitOffset);
}

template <class Pixel>
void FrameBuffer<Pixel>::writeSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index)
{
    m_frame.writeSpan(x1, y, x2, pixels, index);
}

template <class Pixel>
void FrameBuffer<Pixel>::readSpan(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index)
{
    m_frame.readSpan(x1, y, x2, pixels, index);
}

template <class Pixel> void FrameBuffer<Pixel>::copySpan(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy)
{
    m_frame.copySpan(x1, y, x2, dx, dy);
}

// The batch methods call m_frame directly and not the span interface handed out, so they write to
// this layer's mapping even when the lower driver supplies the spans. If a point occurs twice, the
// later colour stays.
template <class Pixel>
void FrameBuffer<Pixel>::setPixels(DriverPoint const* points, uint32_t const* colours, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        m_frame.setPixel(points[i].x, points[i].y, colours[i]);
}

template <class Pixel> void FrameBuffer<Pixel>::getPixels(DriverPoint const* points, uint32_t* colours, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        colours[i] = m_frame.getPixel(points[i].x, points[i].y);
}

template <class Pixel> void FrameBuffer<Pixel>::vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour)
{
    m_frame.vline(x, y1, y2, colour);
}

template <class Pixel>
void FrameBuffer<Pixel>::fillSpans(DriverSpan const* spans, uint32_t const* colours, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        m_frame.fillSpan(spans[i].x1, spans[i].y, spans[i].x2, colours[i]);
}

// Each buffer starts with the first pixel of its own span, hence index 0.
template <class Pixel>
void FrameBuffer<Pixel>::writeSpans(DriverSpan const* spans, void const* const* buffers, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        m_frame.writeSpan(spans[i].x1, spans[i].y, spans[i].x2, buffers[i], 0);
}

template <class Pixel> void FrameBuffer<Pixel>::readSpans(DriverSpan const* spans, void* const* buffers, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        m_frame.readSpan(spans[i].x1, spans[i].y, spans[i].x2, buffers[i], 0);
}

// Spans are copied in list order. If an earlier copy has overwritten the source of a later one,
// the later one copies the new pixels, so callers have to order overlapping spans.
template <class Pixel>
void FrameBuffer<Pixel>::copySpans(DriverSpan const* spans, DriverPoint const* targets, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        m_frame.copySpan(spans[i].x1, spans[i].y, spans[i].x2, targets[i].x, targets[i].y);
}

template <class Pixel>
void FrameBuffer<Pixel>::fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    m_frame.fillRect(x1, y1, x2, y2, colour);
}

// The member definitions are visible only here, so these lines produce the code for the three
// pixel sizes. Another size needs a line here, one in the header and a matching fill in
// FrameLines.
template class FrameBuffer<uint8_t>;
template class FrameBuffer<uint16_t>;
template class FrameBuffer<uint32_t>;
