/*
 * Keeps the pointer on the screen by saving the pixels it covers and repairing them around drawing
 * calls. Single pixels and fillSpan go straight into the saved copy; other calls lift the pointer
 * rows they touch, draw, and let relay save and redraw those rows. readSpans, copySpans, fillRect
 * and changes of mode, shape or position hide the whole pointer instead. The spans and row buffers
 * must describe what is on the screen while m_shown is set, so the pointer is hidden before they
 * change.
 */
#include "gfxserver/layers/SoftwarePointerLayer.h"

#include "gfxserver/layers/Bounds.h"
#include "runtime/Mem.h"

SoftwarePointerLayer::SoftwarePointerLayer(GraphicDriverBase* lower)
    : m_lower(lower)
    , m_lowerMode(lower->modeInterface())
    , m_lowerPixel(lower->pixelInterface())
    , m_lowerDraw(lower->drawInterface())
    , m_lowerPoly(lower->polyInterface())
{
    ModeInfo info {};
    m_lowerMode->modeInfo(m_lowerMode->currentMode(), &info);
    useMode(info);
}

SoftwarePointerLayer::~SoftwarePointerLayer()
{
    delete m_image;
}

// Keeps the image when the pixel size is unchanged. A new image starts without a shape and has
// buffers of its own, so the shape is handed over again and the row pointers, which point into the
// image, are all refreshed.
void SoftwarePointerLayer::useMode(ModeInfo const& info)
{
    m_mode = info;
    uint32_t const bytesPerPixel = info.bytesPerPixel();
    if (m_image && bytesPerPixel == m_bytesPerPixel)
        return;
    delete m_image;
    m_bytesPerPixel = bytesPerPixel;
    m_image = PointerImage::create(bytesPerPixel);
    if (m_image && m_hasShape)
        m_image->setShape(&m_shape);
    for (uint32_t v = 0; v < PointerImage::side; ++v) {
        m_underRows[v] = m_image ? m_image->underRow(v) : nullptr;
        m_composedRows[v] = m_image ? m_image->composedRow(v) : nullptr;
    }
}

GraphicDriverBase* SoftwarePointerLayer::lower()
{
    return m_lower;
}

GraphicDriverMode* SoftwarePointerLayer::modeInterface()
{
    return this;
}

GraphicDriverPixel* SoftwarePointerLayer::pixelInterface()
{
    return this;
}

GraphicDriverDraw* SoftwarePointerLayer::drawInterface()
{
    return this;
}

GraphicDriverPoly* SoftwarePointerLayer::polyInterface()
{
    return this;
}

GraphicDriverCursor* SoftwarePointerLayer::cursorInterface()
{
    return this;
}

bool SoftwarePointerLayer::setMode(uint32_t mode)
{
    bool const wasShown = m_shown;
    // The saved background fits only the old mode, so it has to go back before the switch. Only a
    // failed switch shows the pointer again here.
    show(false);
    if (!m_lowerMode->setMode(mode)) {
        show(wasShown);
        return false;
    }
    ModeInfo info {};
    m_lowerMode->modeInfo(mode, &info);
    useMode(info);
    return true;
}

void SoftwarePointerLayer::loadPalette(uint32_t value)
{
    m_lowerMode->loadPalette(value);
}

uint32_t SoftwarePointerLayer::currentMode()
{
    return m_lowerMode->currentMode();
}

uint32_t SoftwarePointerLayer::modeCount()
{
    return m_lowerMode->modeCount();
}

void SoftwarePointerLayer::modeInfo(uint32_t mode, ModeInfo* out)
{
    m_lowerMode->modeInfo(mode, out);
}

bool SoftwarePointerLayer::inside(int32_t x, int32_t y) const
{
    return m_shown && x >= m_left && x <= m_right && y >= m_top && y <= m_bottom;
}

// Restores the whole visible row, not just the part the span covers, because relay reads the whole
// row back. A span that misses the pointer costs nothing.
void SoftwarePointerLayer::lift(int32_t x1, int32_t y, int32_t x2)
{
    if (!m_shown || y < m_top || y > m_bottom || x2 < m_left || x1 > m_right)
        return;
    uint32_t const v = uint32_t(y - m_top);
    // A row is queued once, however many spans touch it, so the queue cannot outgrow its 64
    // entries.
    if (m_pendingFlag[v])
        return;
    m_pendingFlag[v] = 1;
    m_pendingRows[m_pendingCount++] = v;
    m_lowerDraw->writeSpan(m_spans[v].x1, m_spans[v].y, m_spans[v].x2, m_underRows[v], 0);
}

// The screen now holds the background plus the new drawing, so reading it back brings the saved
// copy up to date. The copy into the composed row must come before composeLine, which leaves
// transparent pixels as they are.
void SoftwarePointerLayer::relay()
{
    while (m_pendingCount) {
        uint32_t const v = m_pendingRows[--m_pendingCount];
        m_pendingFlag[v] = 0;
        DriverSpan const& span = m_spans[v];
        m_lowerDraw->readSpan(span.x1, span.y, span.x2, m_underRows[v], 0);
        Mem::copy(m_underRows[v], m_composedRows[v], m_visibleWidth * m_bytesPerPixel);
        m_image->composeLine(v);
        m_lowerDraw->writeSpan(span.x1, span.y, span.x2, m_composedRows[v], 0);
    }
}

// Under an opaque part of the pointer the colour goes only into the saved copy; elsewhere it
// reaches the screen too.
void SoftwarePointerLayer::setPixel(int32_t x, int32_t y, uint32_t colour)
{
    if (!inside(x, y) || m_image->setUnder(uint32_t(x - m_left), uint32_t(y - m_top), colour))
        m_lowerPixel->setPixel(x, y, colour);
}

uint32_t SoftwarePointerLayer::getPixel(int32_t x, int32_t y)
{
    if (inside(x, y))
        return m_image->getUnder(uint32_t(x - m_left), uint32_t(y - m_top));
    return m_lowerPixel->getPixel(x, y);
}

// Splits the span at the pointer's edges. With the pointer on columns 10 to 20, a fill from 5 to
// 30 sends 5 to 9 and 21 to 30 down and stores the middle in the image.
void SoftwarePointerLayer::fillSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour)
{
    if (!m_shown || y < m_top || y > m_bottom || x2 < m_left || x1 > m_right)
        return m_lowerDraw->fillSpan(x1, y, x2, colour);
    if (x1 < m_left)
        m_lowerDraw->fillSpan(x1, y, m_left - 1, colour);
    if (x2 > m_right)
        m_lowerDraw->fillSpan(m_right + 1, y, x2, colour);
    uint32_t const v = uint32_t(y - m_top);
    bool seen = false;
    // setUnder stands before the || so that it runs for each pixel, even after a transparent one
    // has been seen.
    for (int32_t x = greater(x1, m_left); x <= lesser(x2, m_right); ++x)
        seen = m_image->setUnder(uint32_t(x - m_left), v, colour) || seen;
    // Without a transparent pixel in the span the screen looks the same, so the row need not be
    // written.
    if (seen)
        m_lowerDraw->writeSpan(m_left, y, m_right, m_composedRows[v], 0);
}

void SoftwarePointerLayer::maskedSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index,
                                      uint8_t const* mask, uint32_t bitOffset)
{
    lift(x1, y, x2);
    m_lowerDraw->maskedSpan(x1, y, x2, pixels, index, mask, bitOffset);
    relay();
}

void SoftwarePointerLayer::patternSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour0, uint32_t colour1,
                                       uint8_t const* bits, uint32_t bitOffset)
{
    lift(x1, y, x2);
    m_lowerDraw->patternSpan(x1, y, x2, colour0, colour1, bits, bitOffset);
    relay();
}

void SoftwarePointerLayer::stippleSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour, uint8_t const* bits,
                                       uint32_t bitOffset)
{
    lift(x1, y, x2);
    m_lowerDraw->stippleSpan(x1, y, x2, colour, bits, bitOffset);
    relay();
}

void SoftwarePointerLayer::writeSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index)
{
    lift(x1, y, x2);
    m_lowerDraw->writeSpan(x1, y, x2, pixels, index);
    relay();
}

// Lifting first makes the driver read the background instead of the pointer's pixels.
void SoftwarePointerLayer::readSpan(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index)
{
    lift(x1, y, x2);
    m_lowerDraw->readSpan(x1, y, x2, pixels, index);
    relay();
}

void SoftwarePointerLayer::copySpan(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy)
{
    // The source row is lifted so that the pointer is not copied along, the target row so that
    // relay saves what arrives there. Both may be the same row.
    lift(x1, y, x2);
    // The target is as long as the source: columns 10 to 19 copied to 50 end at 59. Unsigned
    // arithmetic keeps the sum from overflowing a signed value.
    lift(dx, dy, int32_t(uint32_t(dx) + uint32_t(x2) - uint32_t(x1)));
    m_lowerDraw->copySpan(x1, y, x2, dx, dy);
    relay();
}

void SoftwarePointerLayer::setPixels(DriverPoint const* points, uint32_t const* colours, uint32_t count)
{
    if (!m_shown)
        return m_lowerPoly->setPixels(points, colours, count);
    // Points for the screen go down in runs; a run ends at a point the pointer hides.
    uint32_t runStart = 0;
    for (uint32_t i = 0; i < count; ++i) {
        DriverPoint const& p = points[i];
        if (!inside(p.x, p.y) || m_image->setUnder(uint32_t(p.x - m_left), uint32_t(p.y - m_top), colours[i]))
            continue;
        // Sends the points before the hidden one. With five points and point 2 hidden, 0 and 1 go
        // down here, and 3 and 4 after the loop.
        if (i > runStart)
            m_lowerPoly->setPixels(points + runStart, colours + runStart, i - runStart);
        runStart = i + 1;
    }
    if (count > runStart)
        m_lowerPoly->setPixels(points + runStart, colours + runStart, count - runStart);
}

// Points inside the pointer's rectangle are answered from the saved copy, transparent or not; the
// stretches between them are read from the driver in runs.
void SoftwarePointerLayer::getPixels(DriverPoint const* points, uint32_t* colours, uint32_t count)
{
    if (!m_shown)
        return m_lowerPoly->getPixels(points, colours, count);
    uint32_t runStart = 0;
    for (uint32_t i = 0; i < count; ++i) {
        DriverPoint const& p = points[i];
        if (!inside(p.x, p.y))
            continue;
        if (i > runStart)
            m_lowerPoly->getPixels(points + runStart, colours + runStart, i - runStart);
        colours[i] = m_image->getUnder(uint32_t(p.x - m_left), uint32_t(p.y - m_top));
        runStart = i + 1;
    }
    if (count > runStart)
        m_lowerPoly->getPixels(points + runStart, colours + runStart, count - runStart);
}

void SoftwarePointerLayer::vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour)
{
    // Only rows shared with the pointer are visited, each lifted as a span one pixel wide.
    for (int64_t y = greater(y1, m_top); y <= lesser(y2, m_bottom); ++y)
        lift(x, int32_t(y), x);
    m_lowerPoly->vline(x, y1, y2, colour);
    relay();
}

void SoftwarePointerLayer::fillSpans(DriverSpan const* spans, uint32_t const* colours, uint32_t count)
{
    // All rows are lifted before the first span is drawn; a later lift would write old background
    // over new drawing.
    for (uint32_t i = 0; i < count; ++i)
        lift(spans[i].x1, spans[i].y, spans[i].x2);
    m_lowerPoly->fillSpans(spans, colours, count);
    relay();
}

void SoftwarePointerLayer::writeSpans(DriverSpan const* spans, void const* const* buffers, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        lift(spans[i].x1, spans[i].y, spans[i].x2);
    m_lowerPoly->writeSpans(spans, buffers, count);
    relay();
}

void SoftwarePointerLayer::readSpans(DriverSpan const* spans, void* const* buffers, uint32_t count)
{
    bool const wasShown = m_shown;
    show(false);
    m_lowerPoly->readSpans(spans, buffers, count);
    show(wasShown);
}

// Showing the pointer again reads the screen afresh, so copied pixels that landed beneath it are
// saved.
void SoftwarePointerLayer::copySpans(DriverSpan const* spans, DriverPoint const* targets, uint32_t count)
{
    bool const wasShown = m_shown;
    show(false);
    m_lowerPoly->copySpans(spans, targets, count);
    show(wasShown);
}

void SoftwarePointerLayer::fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    bool const wasShown = m_shown;
    show(false);
    m_lowerPoly->fillRect(x1, y1, x2, y2, colour);
    show(wasShown);
}

void SoftwarePointerLayer::setShape(CursorShape const* shape)
{
    bool const wasShown = m_shown;
    // Must come before m_hasShape changes, since show does nothing without a usable shape and the
    // old pointer would stay on the screen.
    show(false);
    m_shape = *shape;
    // The buffers hold 64 x 64 pixels; the hot spot stays on the shape.
    m_shape.width = m_shape.width < PointerImage::side ? m_shape.width : PointerImage::side;
    m_shape.height = m_shape.height < PointerImage::side ? m_shape.height : PointerImage::side;
    // A shape 80 wide with its hot spot at 70 is cut to 64 and 63. The test for zero keeps width -
    // 1 from wrapping.
    m_shape.hotX = m_shape.hotX < m_shape.width ? m_shape.hotX : (m_shape.width ? m_shape.width - 1 : 0);
    m_shape.hotY = m_shape.hotY < m_shape.height ? m_shape.hotY : (m_shape.height ? m_shape.height - 1 : 0);
    // A shape with flags set, no size, no pixels or no mask counts as none: moveTo and show then
    // do nothing.
    m_hasShape = m_shape.flags == 0 && m_image && m_shape.width && m_shape.height && m_shape.pixels && m_shape.mask;
    if (m_image)
        m_image->setShape(&m_shape);
    // The position is the same, but the new size and hot spot need new edges, offsets and spans.
    moveTo(m_posX, m_posY);
    show(wasShown);
}

void SoftwarePointerLayer::moveTo(int32_t x, int32_t y)
{
    if (!m_hasShape)
        return;
    bool const wasShown = m_shown;
    show(false);
    m_posX = x;
    m_posY = y;
    // In 64 bits, positions near the ends of the int32_t range cannot overflow.
    int64_t left = int64_t(x) - m_shape.hotX, top = int64_t(y) - m_shape.hotY;
    int64_t right = left + m_shape.width - 1, bottom = top + m_shape.height - 1;
    // What is cut off at the left or top becomes the first visible shape column or row. At x 5
    // with hot spot 8 and width 32, left is -3, so m_offX is 3 and columns 0 to 28 remain.
    m_offX = left < 0 ? uint32_t(-left) : 0;
    m_offY = top < 0 ? uint32_t(-top) : 0;
    left = left < 0 ? 0 : left;
    top = top < 0 ? 0 : top;
    right = right > int64_t(m_mode.width) - 1 ? int64_t(m_mode.width) - 1 : right;
    bottom = bottom > int64_t(m_mode.height) - 1 ? int64_t(m_mode.height) - 1 : bottom;
    // A pointer wholly off the screen has nothing visible.
    if (right < left || bottom < top) {
        // Edges that cross give a width and height of zero, so no spans are made and inside and
        // lift match nothing.
        right = left - 1;
        bottom = top - 1;
    }
    m_left = int32_t(left);
    m_top = int32_t(top);
    m_right = int32_t(right);
    m_bottom = int32_t(bottom);
    m_visibleWidth = uint32_t(right - left + 1);
    m_visibleHeight = uint32_t(bottom - top + 1);
    for (uint32_t v = 0; v < m_visibleHeight; ++v)
        m_spans[v] = DriverSpan { m_left, m_top + int32_t(v), m_right, 0 };
    // The image needs the new offsets before show composes the shape.
    m_image->setOffsets(m_offX, m_offY);
    show(wasShown);
}

void SoftwarePointerLayer::show(bool on)
{
    // A second show(true) would read the pointer itself into the saved background, so repeats are
    // ignored.
    if (!m_hasShape || on == bool(m_shown))
        return;
    if (on) {
        // Save, copy, compose, write: the background must be read before the pointer covers it,
        // and composeAll draws over a fresh copy of it.
        m_lowerPoly->readSpans(m_spans, m_underRows, m_visibleHeight);
        for (uint32_t v = 0; v < m_visibleHeight; ++v)
            Mem::copy(m_underRows[v], m_composedRows[v], m_visibleWidth * m_bytesPerPixel);
        m_image->composeAll();
        m_lowerPoly->writeSpans(m_spans, m_composedRows, m_visibleHeight);
        m_shown = 1;
    } else {
        m_lowerPoly->writeSpans(m_spans, m_underRows, m_visibleHeight);
        m_shown = 0;
    }
}
