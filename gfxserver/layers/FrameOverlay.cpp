/*
 * Shows a rectangle's outline by inverting the pixels under it in the lower driver, while callers
 * draw and read as if it were not there. runsOn works out which pixels of a row belong to the
 * outline, and the other methods build on it. Single pixels and fills write the inverted colour on
 * the outline; other spans take the outline off, go down and put it back. Batches pass down whole
 * while the outline is hidden and are otherwise split into single calls. The lower driver has to
 * offer mode, pixel, draw and poly interfaces, as none is checked.
 */
#include "gfxserver/layers/FrameOverlay.h"

#include "gfxserver/layers/Bounds.h"
#include "runtime/Heap.h"

namespace {

// Together these bounds mean a whole row. The lower one is written as a subtraction because
// 0x80000000 does not fit a signed 32-bit integer.
constexpr int32_t leftmost = -0x7FFFFFFF - 1;
constexpr int32_t rightmost = 0x7FFFFFFF;

}

FrameOverlay::FrameOverlay(GraphicDriverBase* lower)
    : m_lower(lower)
    , m_lowerPixel(lower->pixelInterface())
    , m_lowerDraw(lower->drawInterface())
    , m_lowerPoly(lower->polyInterface())
    , m_lowerMode(lower->modeInterface())
    , m_lowerCursor(lower->cursorInterface())
{
    readMode();
}

FrameOverlay::~FrameOverlay()
{
    Heap::free(m_lineBuffer);
}

FrameOverlayControl* FrameOverlay::control()
{
    return this;
}

// Takes over the size of the current mode and makes a line buffer to match, with four bytes per
// pixel whatever the pixel size: 5120 bytes for a width of 1280. The width limit keeps the
// multiplication within 32 bits. The buffer may end up null, which copySpan checks.
void FrameOverlay::readMode()
{
    m_lowerMode->modeInfo(m_lowerMode->currentMode(), &m_mode);
    Heap::free(m_lineBuffer);
    m_lineBuffer = m_mode.width && m_mode.width < 0x10000000u
        ? static_cast<uint32_t*>(Heap::alloc(m_mode.width * uint32_t(sizeof(uint32_t))))
        : nullptr;
}

// Gives the outline pixels of row y as up to two inclusive runs, clipped to the screen, separate
// and in ascending order, as fillSpan needs them. For left 10, top 20, right 29 and bottom 39, row
// 20 gives 10 to 29, row 25 gives 10 to 10 and 29 to 29, and row 40 gives nothing. With right
// below left the horizontal edges are empty; with bottom below top the sides are.
uint32_t FrameOverlay::runsOn(int32_t y, Run runs[2]) const
{
    int32_t const width = int32_t(m_mode.width > 0x7FFFFFFFu ? 0x7FFFFFFFu : m_mode.width);
    if (y < 0 || uint32_t(y) >= m_mode.height || width == 0)
        return 0;
    bool const topRow = y == m_top;
    bool const bottomRow = y == m_bottom;
    // The corners belong to the horizontal edges, so these rows return before the sides are looked
    // at. A pixel reported twice would be inverted twice and vanish from the outline.
    if (topRow || bottomRow) {
        // Top and bottom edges on the same row cancel out.
        if (topRow && bottomRow)
            return 0;
        runs[0] = Run { greater(m_left, 0), lesser(m_right, width - 1) };
        return runs[0].first <= runs[0].last ? 1 : 0;
    }
    if (y < m_top || y > m_bottom || m_left == m_right)
        return 0;
    uint32_t count = 0;
    // Sorted, so that the runs ascend even when left and right are swapped.
    int32_t const columns[2] = { lesser(m_left, m_right), greater(m_left, m_right) };
    for (int32_t const x : columns)
        if (x >= 0 && x < width)
            runs[count++] = Run { x, x };
    return count;
}

bool FrameOverlay::onOutline(int32_t x, int32_t y) const
{
    return crosses(x, y, x);
}

// Both ranges include their ends: a run from 10 to 29 meets a span that starts at 29, but not one
// that starts at 30.
bool FrameOverlay::crosses(int32_t x1, int32_t y, int32_t x2) const
{
    Run runs[2];
    uint32_t const count = runsOn(y, runs);
    for (uint32_t i = 0; i < count; ++i)
        if (runs[i].first <= x2 && runs[i].last >= x1)
            return true;
    return false;
}

// Inverts the outline pixels between x1 and x2 in the lower driver. It undoes itself: a second
// call with the same range, row and rectangle restores the screen, which is how the span methods
// lift the outline and put it back.
void FrameOverlay::invertOn(int32_t x1, int32_t y, int32_t x2)
{
    Run runs[2];
    uint32_t const count = runsOn(y, runs);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t const last = lesser(runs[i].last, x2);
        for (int32_t x = greater(runs[i].first, x1); x <= last; ++x)
            m_lowerPixel->setPixel(x, y, ~m_lowerPixel->getPixel(x, y));
    }
}

// Draws the outline if it is off the screen and removes it if it is on, so callers have to keep
// track of which applies. The 64-bit values let a height of 0 give a last row of -1, and the loop
// does not run.
void FrameOverlay::invertOutline()
{
    // Only rows on the screen are walked, whatever the rectangle's size.
    int64_t const high = lesser(m_top, m_bottom), low = greater(m_top, m_bottom);
    int64_t const first = high < 0 ? 0 : high;
    int64_t const last = low >= int64_t(m_mode.height) ? int64_t(m_mode.height) - 1 : low;
    for (int64_t y = first; y <= last; ++y)
        invertOn(leftmost, int32_t(y), rightmost);
}

void FrameOverlay::setRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // The old outline has to go while the fields still hold its position; afterwards nothing would
    // know which pixels to restore.
    if (m_visible)
        invertOutline();
    m_left = left;
    m_top = top;
    m_right = right;
    m_bottom = bottom;
    if (m_visible)
        invertOutline();
}

void FrameOverlay::show(bool on)
{
    // Needed because invertOutline toggles: showing a visible outline again would erase it.
    if (on == m_visible)
        return;
    m_visible = on;
    invertOutline();
}

GraphicDriverBase* FrameOverlay::lower()
{
    return m_lower;
}

GraphicDriverMode* FrameOverlay::modeInterface()
{
    return this;
}

GraphicDriverPixel* FrameOverlay::pixelInterface()
{
    return this;
}

GraphicDriverDraw* FrameOverlay::drawInterface()
{
    return this;
}

GraphicDriverPoly* FrameOverlay::polyInterface()
{
    return this;
}

GraphicDriverCursor* FrameOverlay::cursorInterface()
{
    return m_lowerCursor;
}

bool FrameOverlay::setMode(uint32_t mode)
{
    bool const switched = m_lowerMode->setMode(mode);
    // Read even when the switch failed, so that the size and the line buffer match whatever mode
    // the lower driver reports now.
    readMode();
    return switched;
}

void FrameOverlay::loadPalette(uint32_t value)
{
    m_lowerMode->loadPalette(value);
}

uint32_t FrameOverlay::currentMode()
{
    return m_lowerMode->currentMode();
}

uint32_t FrameOverlay::modeCount()
{
    return m_lowerMode->modeCount();
}

void FrameOverlay::modeInfo(uint32_t mode, ModeInfo* out)
{
    m_lowerMode->modeInfo(mode, out);
}

// On the outline the inverse is stored, so 0x00336699 goes down as 0xFFCC9966 and getPixel turns
// it back. Hiding the outline later then uncovers the colour the caller asked for.
void FrameOverlay::setPixel(int32_t x, int32_t y, uint32_t colour)
{
    m_lowerPixel->setPixel(x, y, m_visible && onOutline(x, y) ? ~colour : colour);
}

uint32_t FrameOverlay::getPixel(int32_t x, int32_t y)
{
    uint32_t const pixel = m_lowerPixel->getPixel(x, y);
    return m_visible && onOutline(x, y) ? ~pixel : pixel;
}

// Fills from left to right in pieces, with the inverted colour on the outline, so nothing has to
// be read back. With sides at 10 and 29, a fill from 5 to 40 becomes 5 to 9 plain, 10 inverted, 11
// to 28 plain, 29 inverted and 30 to 40 plain.
void FrameOverlay::fillSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour)
{
    Run runs[2];
    uint32_t const count = m_visible ? runsOn(y, runs) : 0;
    int32_t next = x1;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t const first = greater(runs[i].first, x1);
        int32_t const last = lesser(runs[i].last, x2);
        if (first > last)
            continue;
        if (next < first)
            m_lowerDraw->fillSpan(next, y, first - 1, colour);
        m_lowerDraw->fillSpan(first, y, last, ~colour);
        // Cannot overflow, as runs end at the last screen column at the latest.
        next = last + 1;
    }
    if (next <= x2)
        m_lowerDraw->fillSpan(next, y, x2, colour);
}

// The mask leaves some pixels as they are, so the outline is lifted from the span first and
// inverted again over the result. Kept and copied pixels then both end up correctly under it.
void FrameOverlay::maskedSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index,
                              uint8_t const* mask, uint32_t bitOffset)
{
    // Decided once, so that the two inversions come as a pair or not at all.
    bool const around = m_visible && crosses(x1, y, x2);
    if (around)
        invertOn(x1, y, x2);
    m_lowerDraw->maskedSpan(x1, y, x2, pixels, index, mask, bitOffset);
    if (around)
        invertOn(x1, y, x2);
}

void FrameOverlay::patternSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour0, uint32_t colour1,
                               uint8_t const* bits, uint32_t bitOffset)
{
    bool const around = m_visible && crosses(x1, y, x2);
    if (around)
        invertOn(x1, y, x2);
    m_lowerDraw->patternSpan(x1, y, x2, colour0, colour1, bits, bitOffset);
    if (around)
        invertOn(x1, y, x2);
}

void FrameOverlay::stippleSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour, uint8_t const* bits,
                               uint32_t bitOffset)
{
    bool const around = m_visible && crosses(x1, y, x2);
    if (around)
        invertOn(x1, y, x2);
    m_lowerDraw->stippleSpan(x1, y, x2, colour, bits, bitOffset);
    if (around)
        invertOn(x1, y, x2);
}

void FrameOverlay::writeSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index)
{
    bool const around = m_visible && crosses(x1, y, x2);
    if (around)
        invertOn(x1, y, x2);
    m_lowerDraw->writeSpan(x1, y, x2, pixels, index);
    if (around)
        invertOn(x1, y, x2);
}

// Reading also changes the screen for a moment: the outline is lifted so that the caller's buffer
// gets the picture without it.
void FrameOverlay::readSpan(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index)
{
    bool const around = m_visible && crosses(x1, y, x2);
    if (around)
        invertOn(x1, y, x2);
    m_lowerDraw->readSpan(x1, y, x2, pixels, index);
    if (around)
        invertOn(x1, y, x2);
}

// A direct copy would carry inverted pixels along or overwrite the outline, so if either end
// touches it the pixels go through the line buffer. readSpan and writeSpan each lift the outline
// on their own row. A copy of 64 pixels to dx 100 ends at 163.
void FrameOverlay::copySpan(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy)
{
    uint32_t const length = uint32_t(x2) - uint32_t(x1) + 1;
    bool const across = m_visible && (crosses(x1, y, x2) || crosses(dx, dy, int32_t(uint32_t(dx) + length - 1)));
    // Spans come clipped to the screen, so the line buffer holds them.
    if (across && m_lineBuffer && length <= m_mode.width) {
        readSpan(x1, y, x2, m_lineBuffer, 0);
        writeSpan(dx, dy, int32_t(uint32_t(dx) + length - 1), m_lineBuffer, 0);
        return;
    }
    m_lowerDraw->copySpan(x1, y, x2, dx, dy);
}

// While the outline is hidden, the whole batch goes down in one call; otherwise setPixel decides
// point by point whether to invert.
void FrameOverlay::setPixels(DriverPoint const* points, uint32_t const* colours, uint32_t count)
{
    if (!m_visible)
        return m_lowerPoly->setPixels(points, colours, count);
    for (uint32_t i = 0; i < count; ++i)
        setPixel(points[i].x, points[i].y, colours[i]);
}

void FrameOverlay::getPixels(DriverPoint const* points, uint32_t* colours, uint32_t count)
{
    if (!m_visible)
        return m_lowerPoly->getPixels(points, colours, count);
    for (uint32_t i = 0; i < count; ++i)
        colours[i] = getPixel(points[i].x, points[i].y);
}

void FrameOverlay::vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour)
{
    if (!m_visible)
        return m_lowerPoly->vline(x, y1, y2, colour);
    // The 64-bit counter lets the loop end even when y2 is the largest 32-bit value, where a
    // 32-bit counter would overflow.
    for (int64_t y = y1; y <= y2; ++y)
        setPixel(x, int32_t(y), colour);
}

void FrameOverlay::fillSpans(DriverSpan const* spans, uint32_t const* colours, uint32_t count)
{
    if (!m_visible)
        return m_lowerPoly->fillSpans(spans, colours, count);
    for (uint32_t i = 0; i < count; ++i)
        fillSpan(spans[i].x1, spans[i].y, spans[i].x2, colours[i]);
}

void FrameOverlay::writeSpans(DriverSpan const* spans, void const* const* buffers, uint32_t count)
{
    if (!m_visible)
        return m_lowerPoly->writeSpans(spans, buffers, count);
    for (uint32_t i = 0; i < count; ++i)
        writeSpan(spans[i].x1, spans[i].y, spans[i].x2, buffers[i], 0);
}

void FrameOverlay::readSpans(DriverSpan const* spans, void* const* buffers, uint32_t count)
{
    if (!m_visible)
        return m_lowerPoly->readSpans(spans, buffers, count);
    for (uint32_t i = 0; i < count; ++i)
        readSpan(spans[i].x1, spans[i].y, spans[i].x2, buffers[i], 0);
}

// With the outline shown, spans are copied one after another, so the single line buffer is enough
// for all of them.
void FrameOverlay::copySpans(DriverSpan const* spans, DriverPoint const* targets, uint32_t count)
{
    if (!m_visible)
        return m_lowerPoly->copySpans(spans, targets, count);
    for (uint32_t i = 0; i < count; ++i)
        copySpan(spans[i].x1, spans[i].y, spans[i].x2, targets[i].x, targets[i].y);
}

// Filled row by row, since each row meets the outline differently: an edge row in one run, the
// rows between at the two sides.
void FrameOverlay::fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    if (!m_visible)
        return m_lowerPoly->fillRect(x1, y1, x2, y2, colour);
    for (int64_t y = y1; y <= y2; ++y)
        fillSpan(x1, int32_t(y), x2, colour);
}
