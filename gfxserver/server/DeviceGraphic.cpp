/*
 * Client shapes are moved by m_origin, reduced to spans, pixels or rectangles in screen
 * coordinates, and sent to the driver's pixel, draw and poly interfaces. Everything drawn is
 * limited to m_effective, the window clip cut by the client clip and the screen, which
 * updateEffective must rebuild whenever one of these changes. If the driver lacks an interface,
 * bind sets the screen size to zero, which leaves no area to draw in. Rectangles include their
 * right and bottom edges. XOR spans and images share one scratch buffer, so its contents last only
 * until the next use.
 */
#include "gfxserver/server/DeviceGraphic.h"

#include "runtime/Heap.h"
#include "runtime/Mem.h"

namespace {

int32_t minOf(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

int32_t maxOf(int32_t a, int32_t b)
{
    return a > b ? a : b;
}

// floor((a * b + c) / d) for d > 0 and a result below 2^64, with the product
// kept in 128 bits: client coordinates span 33 bits, their products more.
uint64_t mulAddDiv(uint64_t a, uint64_t b, uint64_t c, uint64_t d)
{
    // Multiplies by 32-bit halves. For a = b = 2^33 only the upper halves, 2 and 2, count: high
    // becomes 4 and low 0, which is 2^66. Divided by d = 2^33 this gives 2^33.
    uint64_t const a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
    uint64_t const p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Three values below 2^32 cannot overflow the sum; what exceeds 32 bits is carried into high.
    uint64_t const mid = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
    uint64_t low = (p00 & 0xFFFFFFFF) | mid << 32;
    uint64_t high = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    uint64_t const sum = low + c;
    if (sum < low)
        ++high;
    low = sum;
    // The usual case: the sum fits 64 bits and one division does.
    if (high == 0)
        return low / d;
    uint64_t remainder = 0, quotient = 0;
    // Long division, one bit at a time from the top.
    for (int bit = 127; bit >= 0; --bit) {
        // A bit shifted out means the true remainder is at least 2^64 and so above d. The
        // subtraction then wraps to the right value.
        bool const carry = (remainder >> 63) != 0;
        remainder = remainder << 1 | ((bit >= 64 ? high >> (bit - 64) : low >> bit) & 1);
        if (carry || remainder >= d) {
            remainder -= d;
            if (bit < 64)
                quotient |= uint64_t(1) << bit;
        }
    }
    return quotient;
}

// Heap sort: the count of crossings comes from the client.
void sortCrossings(int64_t* values, uint32_t count)
{
    // Moves the value at the given place down until neither child is larger, looking only at the
    // first size entries. Both subtrees must already be in heap order.
    auto sink = [values](uint32_t at, uint32_t size) {
        for (uint32_t child; (child = 2 * at + 1) < size; at = child) {
            if (child + 1 < size && values[child + 1] > values[child])
                ++child;
            if (values[at] >= values[child])
                return;
            int64_t const swap = values[at];
            values[at] = values[child];
            values[child] = swap;
        }
    };
    // Builds the heap from the last parent back to the root.
    for (uint32_t i = count / 2; i-- > 0;)
        sink(i, count);
    // Puts the largest value behind the shrinking heap. From 5 1 3 the first round gives 3 1 5,
    // the second 1 3 5. This takes no extra memory and stays at n log n whatever order the values
    // come in.
    for (uint32_t end = count; end-- > 1;) {
        int64_t const swap = values[0];
        values[0] = values[end];
        values[end] = swap;
        sink(0, end);
    }
}

uint32_t readValue(uint8_t const* buffer, uint32_t index, uint32_t bytes)
{
    uint32_t value = 0;
    // Lowest byte first and byte by byte, which also handles 3-byte pixels and odd addresses. The
    // bytes 56 34 12 give 0x123456.
    for (uint32_t i = 0; i < bytes; ++i)
        value |= uint32_t(buffer[index * bytes + i]) << (8 * i);
    return value;
}

void writeValue(uint8_t* buffer, uint32_t index, uint32_t bytes, uint32_t value)
{
    // Bits beyond the given number of bytes are dropped.
    for (uint32_t i = 0; i < bytes; ++i)
        buffer[index * bytes + i] = uint8_t(value >> (8 * i));
}

uint32_t combine(uint32_t source, uint32_t screen, uint32_t operation)
{
    switch (operation) {
    case 1:
        return source ^ screen;
    case 2:
        return source & screen;
    case 3:
        return source | screen;
    // Operation 0 and unknown ones simply replace the screen value.
    default:
        return source;
    }
}

}

// The rectangle moved by the origin, its edges held just outside the screen so
// that nothing beyond it is walked and nothing wraps.
Rect DeviceGraphic::onScreen(Rect rect) const
{
    // An edge beyond the screen must stay beyond it, or frame would draw a border along the
    // screen's side. On a width of 640, -500 becomes -1 and 5000 becomes 640, and the clip removes
    // both columns.
    auto clamp = [](int64_t value, int64_t limit) { return int32_t(value < -1 ? -1 : value > limit ? limit : value); };
    int64_t const w = m_width, h = m_height;
    return Rect(clamp(int64_t(rect.left) + m_origin.x, w), clamp(int64_t(rect.top) + m_origin.y, h),
                clamp(int64_t(rect.right) + m_origin.x, w), clamp(int64_t(rect.bottom) + m_origin.y, h));
}

DeviceGraphic::DeviceGraphic(GraphicDriverBase* driver, Ref<Image> const& screen)
    : m_clip(Region::create())
    , m_clientClip(Region::create())
    , m_repaint(Region::create())
{
    // bind comes first, because updateEffective needs the screen size. The window clip starts
    // empty, so nothing is drawn until setClipRegion is called.
    bind(driver, screen);
    updateEffective();
}

DeviceGraphic::~DeviceGraphic()
{
    Heap::free(m_scratch);
}

void DeviceGraphic::updateDevice(GraphicDriverBase* driver, Ref<Image> const& screen)
{
    bind(driver, screen);
    // The regions stay; what they allow is cut to the new screen.
    updateEffective();
}

void DeviceGraphic::bind(GraphicDriverBase* driver, Ref<Image> const& screen)
{
    m_driver = driver;
    m_screen = screen;
    m_pixel = driver ? driver->pixelInterface() : nullptr;
    m_draw = driver ? driver->drawInterface() : nullptr;
    m_poly = driver ? driver->polyInterface() : nullptr;
    m_width = m_height = 0;
    if (driver && driver->modeInterface()) {
        GraphicDriverMode* const mode = driver->modeInterface();
        ModeInfo info {};
        mode->modeInfo(mode->currentMode(), &info);
        m_width = info.width;
        m_height = info.height;
    }
    // This is the pixel size used for the scratch buffers passed to the driver; without a usable
    // screen image it is taken as 4.
    m_bytesPerPixel = screen && screen->bytesPerPixel() ? screen->bytesPerPixel() : 4;
    // Drawing methods call these interfaces without testing them, relying on the zero size to
    // leave nothing to draw.
    if (!m_pixel || !m_draw || !m_poly)
        m_width = m_height = 0;
}

void DeviceGraphic::updateEffective()
{
    Ref<Region> screen = Region::create(Rect(0, 0, int32_t(m_width) - 1, int32_t(m_height) - 1));
    // The two clips treat empty differently: an empty client clip means no restriction, while an
    // empty window clip forbids all drawing.
    Ref<Region> allowed = m_clientClip && !m_clientClip->isEmpty() ? Region::intersect(m_clip, m_clientClip) : m_clip;
    m_effective = Region::intersect(allowed, screen);
    if (!m_effective)
        m_effective = Region::create();
}

void DeviceGraphic::setClipRegion(Ref<Region> const& region)
{
    m_clip = region ? region : Region::create();
    updateEffective();
}

void DeviceGraphic::setClientClip(Ref<Region> const& region)
{
    m_clientClip = region ? region : Region::create();
    updateEffective();
}

void DeviceGraphic::setRepaintArea(Ref<Region> const& region)
{
    // Only recorded; it does not change where drawing is allowed.
    m_repaint = region ? region : Region::create();
}

void DeviceGraphic::addRepaintArea(Ref<Region> const& region)
{
    if (!region || region->isEmpty())
        return;
    // If the union cannot be made, the old area stays.
    Ref<Region> const united = Region::unite(m_repaint, region);
    if (united)
        m_repaint = united;
}

uint8_t* DeviceGraphic::scratch(uint32_t bytes)
{
    // The buffer only grows, and its old contents are lost when it does. After a failed allocation
    // the size is 0, so the next call tries again.
    if (bytes > m_scratchBytes) {
        Heap::free(m_scratch);
        m_scratch = static_cast<uint8_t*>(Heap::alloc(bytes));
        m_scratchBytes = m_scratch ? bytes : 0;
    }
    return m_scratch;
}

void DeviceGraphic::span(int32_t x1, int32_t y, int32_t x2, uint32_t colour, Mix mix)
{
    // Takes screen coordinates, with the origin already added.
    if (!m_effective || x1 > x2)
        return;
    uint32_t const count = m_effective->rectCount();
    for (uint32_t i = 0; i < count; ++i) {
        Rect const r = m_effective->rect(i);
        // Rectangles come in order of their top edge, so none after this one can reach the row.
        if (r.top > y)
            break;
        if (r.bottom < y || r.right < x1 || r.left > x2)
            continue;
        int32_t const a = maxOf(x1, r.left), b = minOf(x2, r.right);
        if (mix == Mix::set) {
            m_draw->fillSpan(a, y, b, colour);
            continue;
        }
        // XOR reads the pixels back, changes them in the buffer and writes them out. Doing it
        // twice with the same colour restores the screen.
        uint8_t* const buffer = scratch(uint32_t(b - a + 1) * m_bytesPerPixel);
        if (!buffer)
            return;
        m_draw->readSpan(a, y, b, buffer, 0);
        for (uint32_t k = 0; k <= uint32_t(b - a); ++k)
            writeValue(buffer, k, m_bytesPerPixel, readValue(buffer, k, m_bytesPerPixel) ^ colour);
        m_draw->writeSpan(a, y, b, buffer, 0);
    }
}

void DeviceGraphic::pixel(int32_t x, int32_t y, uint32_t colour)
{
    // The effective region lies within the screen, so this test also keeps the coordinates in
    // range.
    if (m_effective && m_effective->contains(Point(x, y)))
        m_pixel->setPixel(x, y, colour);
}

uint32_t DeviceGraphic::getPixel(int32_t x, int32_t y)
{
    // Reading ignores the clips. Outside the screen the result is 0, which also covers a driver
    // without a pixel interface, as the size is then zero.
    int64_t const sx = int64_t(x) + m_origin.x, sy = int64_t(y) + m_origin.y;
    if (sx < 0 || sy < 0 || sx >= m_width || sy >= m_height)
        return 0;
    return m_pixel->getPixel(int32_t(sx), int32_t(sy));
}

void DeviceGraphic::setPixel(int32_t x, int32_t y, uint32_t colour)
{
    pixel(x + m_origin.x, y + m_origin.y, colour);
}

void DeviceGraphic::setPixels(Point const* points, uint32_t const* colours, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        setPixel(points[i].x, points[i].y, colours[i]);
}

void DeviceGraphic::line(Point first, Point second, uint32_t colour)
{
    // Differences of 32-bit coordinates plus the origin need more than 32 bits.
    int64_t const x0 = int64_t(first.x) + m_origin.x, y0 = int64_t(first.y) + m_origin.y;
    int64_t const x1 = int64_t(second.x) + m_origin.x, y1 = int64_t(second.y) + m_origin.y;
    int64_t const dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    // Along the longer axis every step draws one pixel; the other coordinate is the
    // exact one rounded half away from the start. Only steps on the screen are walked.
    bool const alongX = dx >= dy;
    int64_t const length = alongX ? dx : dy, across = alongX ? dy : dx;
    int64_t const start = alongX ? x0 : y0, end = alongX ? x1 : y1;
    int64_t const other = alongX ? y0 : x0, otherEnd = alongX ? y1 : x1;
    int64_t const limit = alongX ? m_width : m_height;
    int64_t const step = end >= start ? 1 : -1, otherStep = otherEnd >= other ? 1 : -1;
    // The steps that fall on the screen along the longer axis. A line going right from x = -100 on
    // a width of 640 starts at step 100 and ends at step 739 or at its length. With a screen size
    // of zero the first step lies beyond the last.
    int64_t firstStep = step > 0 ? -start : start - (limit - 1);
    int64_t lastStep = step > 0 ? limit - 1 - start : start;
    firstStep = firstStep < 0 ? 0 : firstStep;
    lastStep = lastStep > length ? length : lastStep;
    if (firstStep > lastStep)
        return;
    // offset(n) = floor((2 n across + length) / 2 length), kept as quotient and
    // remainder from the first step on; across <= length, so a step carries at most once.
    uint64_t const divisor = length == 0 ? 1 : uint64_t(2 * length);
    // Jumps straight to the first visible step instead of walking there. A single point has length
    // 0 and is handled apart, as the formula would divide by zero.
    uint64_t offset = length == 0 ? 0 : mulAddDiv(uint64_t(2 * firstStep), uint64_t(across), uint64_t(length), divisor);
    // The product may wrap, but the true remainder is below the divisor, so the wrapped difference
    // is still exact.
    uint64_t remainder = length == 0 ? 0
                                     : uint64_t(2 * firstStep) * uint64_t(across) + uint64_t(length) - offset * divisor;
    for (int64_t n = firstStep; n <= lastStep; ++n) {
        int64_t const along = start + step * n;
        // The position uses the offset as it stands; the code after it prepares the next step.
        // From (0, 0) to (4, 2) the divisor is 8 and the remainder starts at 4, so the offsets run
        // 0, 1, 1, 2, 2.
        int64_t const at = other + otherStep * int64_t(offset);
        if (length != 0) {
            remainder += uint64_t(2 * across);
            if (remainder >= divisor) {
                remainder -= divisor;
                ++offset;
            }
        }
        int64_t const x = alongX ? along : at, y = alongX ? at : along;
        // The shorter axis may still be off the screen, and the values must fit 32 bits before
        // they are narrowed.
        if (x >= 0 && y >= 0 && x < m_width && y < m_height)
            pixel(int32_t(x), int32_t(y), colour);
    }
}

void DeviceGraphic::frame(Rect rect, uint32_t colour, Mix mix)
{
    if (rect.isEmpty())
        return;
    rect = onScreen(rect);
    span(rect.left, rect.top, rect.right, colour, mix);
    // No pixel may be drawn twice, since a second XOR would undo the first. The sides therefore
    // leave out the corner rows, and a frame one row high or one column wide is drawn once.
    if (rect.bottom != rect.top)
        span(rect.left, rect.bottom, rect.right, colour, mix);
    for (int32_t y = rect.top + 1; y < rect.bottom; ++y) {
        span(rect.left, y, rect.left, colour, mix);
        if (rect.right != rect.left)
            span(rect.right, y, rect.right, colour, mix);
    }
}

void DeviceGraphic::frameRect(Rect rect, uint32_t colour)
{
    frame(rect, colour, Mix::set);
}

void DeviceGraphic::fillRect(Rect rect, uint32_t colour)
{
    // This test has to precede the clamping, which can turn a reversed rectangle lying off the
    // screen into one with equal edges, no longer empty.
    if (rect.isEmpty())
        return;
    rect = onScreen(rect);
    Ref<Region> const parts = Region::intersect(Region::create(rect), m_effective);
    if (!parts)
        return;
    for (uint32_t i = 0; i < parts->rectCount(); ++i) {
        Rect const r = parts->rect(i);
        // The parts are already clipped, so the driver can fill them whole.
        m_poly->fillRect(r.left, r.top, r.right, r.bottom, colour);
    }
}

void DeviceGraphic::invertRect(Rect rect, uint32_t colour)
{
    if (rect.isEmpty())
        return;
    rect = onScreen(rect);
    // Unlike a frame, the filled area can be cut to the screen itself, because its edges are not
    // drawn separately.
    Rect const visible = rect.intersect(Rect(0, 0, int32_t(m_width) - 1, int32_t(m_height) - 1));
    for (int32_t y = visible.top; y <= visible.bottom && !visible.isEmpty(); ++y)
        span(visible.left, y, visible.right, colour, Mix::exclusiveOr);
}

void DeviceGraphic::invertFrame(Rect rect, uint32_t colour)
{
    frame(rect, colour, Mix::exclusiveOr);
}

namespace {

// How far row `row` of a rounded rectangle of `height` rows starts inside its left
// (and ends inside its right) edge: the smallest inset whose pixel centre lies in
// the corner ellipse of radii rx, ry.
int64_t roundInset(int64_t row, int64_t height, int64_t rx, int64_t ry)
{
    // Rows are counted from the nearer of the top and bottom edges, so the corners mirror each
    // other.
    int64_t const fromEdge = row < height - 1 - row ? row : height - 1 - row;
    if (rx <= 0 || ry <= 0 || fromEdge >= ry)
        return 0;
    // Coordinates are doubled to keep pixel centres whole numbers.
    int64_t const vy = 2 * (ry - fromEdge) - 1;
    int64_t inset = 0;
    while (inset < rx) {
        int64_t const vx = 2 * (rx - inset) - 1;
        // With both radii 4, row 0 has vy = 7 and the limit is 1024. Insets 0 and 1 give 1568 and
        // 1184, inset 2 gives 928, so the row starts 2 pixels in. Radii up to 0x4000 keep these
        // products within 64 bits.
        if (vx * vx * ry * ry + vy * vy * rx * rx <= 4 * rx * rx * ry * ry)
            break;
        ++inset;
    }
    return inset;
}

}

void DeviceGraphic::roundShape(Rect rect, Dim corner, int64_t* rx, int64_t* ry)
{
    // The corner gives the full width and height of the ellipse, so its radii are half of that.
    // They are then held to half the rectangle, so that opposite corners cannot cross.
    int64_t const width = int64_t(rect.right) - rect.left + 1, height = int64_t(rect.bottom) - rect.top + 1;
    // Radii beyond the screen's size look no different and keep the sums small.
    int64_t const limit = 0x4000;
    *rx = corner.width / 2 < limit ? corner.width / 2 : limit;
    *ry = corner.height / 2 < limit ? corner.height / 2 : limit;
    *rx = *rx < width / 2 ? *rx : width / 2;
    *ry = *ry < height / 2 ? *ry : height / 2;
}

void DeviceGraphic::fillRoundRect(Rect rect, Dim corner, uint32_t colour)
{
    roundRect(rect, corner, colour, false);
}

void DeviceGraphic::frameRoundRect(Rect rect, Dim corner, uint32_t colour)
{
    roundRect(rect, corner, colour, true);
}

void DeviceGraphic::roundRect(Rect rect, Dim corner, uint32_t colour, bool outline)
{
    if (rect.isEmpty())
        return;
    // The edges are not clamped here, because insets and corner rows are counted from the real
    // ones.
    rect.add(m_origin);
    int64_t rx = 0, ry = 0;
    roundShape(rect, corner, &rx, &ry);
    int64_t const height = int64_t(rect.bottom) - rect.top + 1;
    int32_t const first = maxOf(rect.top, 0), last = minOf(rect.bottom, int32_t(m_height) - 1);
    // A pixel of the shape is on the outline when a pixel beside, above or below it is not.
    for (int32_t y = first; y <= last; ++y) {
        int64_t const row = int64_t(y) - rect.top;
        int64_t const inset = roundInset(row, height, rx, ry);
        int64_t const left = rect.left + inset, right = rect.right - inset;
        // A filled shape takes the whole row, and so does an outline in its top and bottom rows,
        // which have nothing above or below them.
        if (!outline || row == 0 || row == height - 1) {
            span(int32_t(left), y, int32_t(right), colour, Mix::set);
            continue;
        }
        // The larger inset of the two neighbouring rows: pixels further out than this lack a
        // neighbour above or below and belong to the outline. With radii 4 in a tall enough shape,
        // row 1 starts at 1 and its neighbours at 2 and 0, so only the pixel at 1 is drawn on the
        // left.
        int64_t const inner = roundInset(row - 1, height, rx, ry) > roundInset(row + 1, height, rx, ry)
            ? roundInset(row - 1, height, rx, ry)
            : roundInset(row + 1, height, rx, ry);
        // Takes at least the row's own end pixel, as on straight sides, where both insets are 0.
        int64_t const leftEnd = left > rect.left + inner - 1 ? left : rect.left + inner - 1;
        int64_t const rightStart = right < rect.right - inner + 1 ? right : rect.right - inner + 1;
        // The two pieces touch or overlap, so one span draws them.
        if (leftEnd + 1 >= rightStart) {
            span(int32_t(left), y, int32_t(right), colour, Mix::set);
            continue;
        }
        span(int32_t(left), y, int32_t(leftEnd), colour, Mix::set);
        span(int32_t(rightStart), y, int32_t(right), colour, Mix::set);
    }
}

void DeviceGraphic::pattern(Rect rect, uint32_t low, uint32_t high, uint32_t colour, bool onSet, Mix mix,
                            bool screenAnchor)
{
    if (rect.isEmpty())
        return;
    rect = onScreen(rect);
    Rect const visible = rect.intersect(Rect(0, 0, int32_t(m_width) - 1, int32_t(m_height) - 1));
    if (visible.isEmpty())
        return;
    // The pattern repeats every 8 pixels, counted either from the client's origin or from the
    // screen's corner. In the second case it lines up across windows.
    int32_t const anchorX = screenAnchor ? 0 : m_origin.x, anchorY = screenAnchor ? 0 : m_origin.y;
    for (int32_t y = visible.top; y <= visible.bottom; ++y) {
        // The unsigned mask also works left of and above the anchor: a distance of -1 gives row 7.
        uint32_t const row = uint32_t(y - anchorY) & 7;
        // low holds rows 0 to 3 and high rows 4 to 7, lowest byte first, so row 5 is the second
        // byte of high. Within a byte the top bit is the leftmost pixel.
        uint8_t const bits = uint8_t((row < 4 ? low : high) >> (8 * (row & 3)));
        int32_t runStart = visible.left;
        bool inRun = false;
        // Goes one column past the right edge, where take stays false, so that a run reaching the
        // edge is still drawn. Bits of 0xF0 over columns 0 to 7 of the pattern give one span, 0 to
        // 3.
        for (int32_t x = visible.left; x <= visible.right + 1; ++x) {
            bool take = false;
            if (x <= visible.right) {
                bool const set = (bits >> (7 - (uint32_t(x - anchorX) & 7)) & 1) != 0;
                take = set == onSet;
            }
            if (take && !inRun) {
                runStart = x;
                inRun = true;
            } else if (!take && inRun) {
                span(runStart, y, x - 1, colour, mix);
                inRun = false;
            }
        }
    }
}

void DeviceGraphic::patternFill(Rect rect, uint32_t low, uint32_t high, uint32_t colour)
{
    pattern(rect, low, high, colour, true, Mix::set, false);
}

void DeviceGraphic::clearPatternFill(Rect rect, uint32_t low, uint32_t high, uint32_t colour)
{
    // Draws where the bits are 0, so together with patternFill on the same arguments it covers the
    // rectangle exactly once.
    pattern(rect, low, high, colour, false, Mix::set, false);
}

void DeviceGraphic::patternInvert(Rect rect, uint32_t low, uint32_t high, uint32_t colour)
{
    pattern(rect, low, high, colour, true, Mix::exclusiveOr, false);
}

void DeviceGraphic::screenPatternFill(Rect rect, uint32_t low, uint32_t high, uint32_t colour)
{
    pattern(rect, low, high, colour, true, Mix::set, true);
}

void DeviceGraphic::screenClearPatternFill(Rect rect, uint32_t low, uint32_t high, uint32_t colour)
{
    pattern(rect, low, high, colour, false, Mix::set, true);
}

void DeviceGraphic::polyline(Point const* points, uint32_t count, uint32_t colour)
{
    // One point makes no line, so it is drawn by itself. With no points nothing happens.
    if (count == 1)
        setPixel(points[0].x, points[0].y, colour);
    for (uint32_t i = 1; i < count; ++i)
        line(points[i - 1], points[i], colour);
}

void DeviceGraphic::fillPolygon(Point const* points, uint32_t count, uint32_t colour)
{
    if (count < 3 || m_height == 0)
        return;
    int64_t top = INT64_MAX, bottom = INT64_MIN;
    for (uint32_t i = 0; i < count; ++i) {
        int64_t const y = int64_t(points[i].y) + m_origin.y;
        top = y < top ? y : top;
        bottom = y > bottom ? y : bottom;
    }
    // Only rows on the screen are scanned, however far the corners lie outside.
    top = top < 0 ? 0 : top;
    // Rows whose centre lies above the lowest corner, on the screen.
    bottom = bottom > m_height ? m_height : bottom;
    auto* const crossings = static_cast<int64_t*>(Heap::alloc(count * 8));
    if (!crossings)
        return;
    for (int64_t y = top; y < bottom; ++y) {
        // Crossings of the row's centre line, as the first pixel whose centre is at or right of the edge.
        uint32_t found = 0;
        for (uint32_t i = 0; i < count; ++i) {
            Point const& a = points[i];
            // The remainder joins the last corner back to the first.
            Point const& b = points[(i + 1) % count];
            int64_t x0 = int64_t(a.x) + m_origin.x, y0 = int64_t(a.y) + m_origin.y;
            int64_t x1 = int64_t(b.x) + m_origin.x, y1 = int64_t(b.y) + m_origin.y;
            // A level edge never crosses a row's centre line.
            if (y0 == y1)
                continue;
            // Puts the upper end first, so that the height below is positive.
            if (y0 > y1) {
                int64_t t = x0;
                x0 = x1;
                x1 = t;
                t = y0;
                y0 = y1;
                y1 = t;
            }
            int64_t const centre2 = 2 * y + 1;
            // An edge from y = 2 to y = 5 counts for rows 2, 3 and 4. Leaving out the lower end
            // means a corner shared by two edges on the same side is counted once, which keeps the
            // number of crossings even.
            if (centre2 < 2 * y0 || centre2 >= 2 * y1)
                continue;
            // First x with 2x + 1 >= 2 x0 + t dx / den: x0 + ceil((t dx - den) / 2 den).
            uint64_t const den = uint64_t(y1 - y0);
            uint64_t const t = uint64_t(centre2 - 2 * y0);
            int64_t const dx = x1 - x0;
            // For x0 = 0, dx = 3 and den = 2, row 0 has t = 1 and gives (3 + 1) / 4 = 1. The edge
            // is at 0.75 there, and pixel 1 is the first with its centre beyond it. For a negative
            // dx the amount is negated after rounding down, which rounds up as needed.
            int64_t const offset = dx >= 0 ? int64_t(mulAddDiv(t, uint64_t(dx), den - 1, 2 * den))
                                           : -int64_t(mulAddDiv(t, uint64_t(-dx), den, 2 * den));
            crossings[found++] = x0 + offset;
        }
        sortCrossings(crossings, found);
        // Sorted crossings pair up as entering and leaving, the even-odd rule. The leaving pixel
        // is not drawn, so polygons sharing an edge neither overlap nor leave a gap there.
        for (uint32_t i = 0; i + 1 < found; i += 2) {
            int64_t const first = crossings[i] < 0 ? 0 : crossings[i];
            // Cut to the screen while still in 64 bits, so narrowing loses nothing.
            int64_t const last = crossings[i + 1] - 1 >= m_width ? m_width - 1 : crossings[i + 1] - 1;
            if (first <= last)
                span(int32_t(first), int32_t(y), int32_t(last), colour, Mix::set);
        }
    }
    Heap::free(crossings);
}

void DeviceGraphic::fillRegion(Ref<Region> const& region, uint32_t colour)
{
    // The region is moved by the origin as a new region; the caller's stays as it is.
    Ref<Region> const parts = Region::intersect(Region::create(region, m_origin), m_effective);
    if (!parts)
        return;
    for (uint32_t i = 0; i < parts->rectCount(); ++i) {
        Rect const r = parts->rect(i);
        m_poly->fillRect(r.left, r.top, r.right, r.bottom, colour);
    }
}

void DeviceGraphic::image(Ref<Image> const& source, Rect from, Rect to, bool keyed, uint32_t key, uint32_t operation)
{
    if (!source || !source->pixelPlane() || from.isEmpty() || to.isEmpty() || !m_effective)
        return;
    Dim const size = source->size();
    to.add(m_origin);
    int64_t const fromWidth = int64_t(from.right) - from.left + 1, fromHeight = int64_t(from.bottom) - from.top + 1;
    int64_t const toWidth = int64_t(to.right) - to.left + 1, toHeight = int64_t(to.bottom) - to.top + 1;
    Ref<Region> const parts = Region::intersect(Region::create(to), m_effective);
    if (!parts)
        return;
    for (uint32_t i = 0; i < parts->rectCount(); ++i) {
        Rect const r = parts->rect(i);
        uint32_t const length = uint32_t(r.right - r.left + 1);
        uint32_t const maskBytes = (length + 7) / 8;
        // One row of pixels followed by its mask bits. Ten pixels of 4 bytes take 40 bytes plus 2
        // for the mask.
        uint8_t* const buffer = scratch(length * m_bytesPerPixel + maskBytes);
        if (!buffer)
            return;
        uint8_t* const mask = buffer + length * m_bytesPerPixel;
        for (int32_t y = r.top; y <= r.bottom; ++y) {
            // Scales by picking the nearest source row at or before the exact place. Two rows
            // stretched to six give 0, 0, 0, 1, 1, 1. The distance is never negative, as the part
            // lies within the target.
            int64_t const sy = from.top
                + int64_t(mulAddDiv(uint64_t(int64_t(y) - to.top), uint64_t(fromHeight), 0, uint64_t(toHeight)));
            // Plain copying does not need the old screen contents, so the read is left out.
            if (operation != 0)
                m_draw->readSpan(r.left, y, r.right, buffer, 0);
            // A set bit leaves the screen pixel alone, so each row starts with all pixels to be
            // drawn.
            Mem::fill8(mask, maskBytes, 0);
            for (uint32_t k = 0; k < length; ++k) {
                int64_t const sx = from.left
                    + int64_t(mulAddDiv(uint64_t(int64_t(r.left) + k - to.left), uint64_t(fromWidth), 0,
                                        uint64_t(toWidth)));
                // The source rectangle may reach beyond the image. Those pixels are left out, and
                // the bounds are tested before the image is asked about them.
                bool hidden = sx < 0 || sy < 0 || sx >= size.width || sy >= size.height
                    || !source->shown(uint32_t(sx), uint32_t(sy));
                uint32_t value = 0;
                if (!hidden) {
                    value = source->pixel(uint32_t(sx), uint32_t(sy));
                    // The key is compared with the source's own value, before it is combined with
                    // the screen.
                    hidden = keyed && value == key;
                }
                if (hidden) {
                    mask[k / 8] |= uint8_t(0x80 >> (k % 8));
                    continue;
                }
                uint32_t const screen = operation != 0 ? readValue(buffer, k, m_bytesPerPixel) : 0;
                writeValue(buffer, k, m_bytesPerPixel, combine(value, screen, operation));
            }
            m_draw->maskedSpan(r.left, y, r.right, buffer, 0, mask, 0);
        }
    }
}

void DeviceGraphic::drawImage(Ref<Image> const& source, Rect from, Rect to)
{
    image(source, from, to, false, 0, 0);
}

void DeviceGraphic::drawImageKeyed(Ref<Image> const& source, Rect from, Rect to, uint32_t key, uint32_t operation)
{
    image(source, from, to, true, key, operation);
}

void DeviceGraphic::drawImageCombined(Ref<Image> const& source, Rect from, Rect to, uint32_t operation)
{
    image(source, from, to, false, 0, operation);
}

void DeviceGraphic::copyRegion(Ref<Region> const& region, Point target)
{
    // The target is where the top left corner of the region's bounds goes; the rest keeps its
    // place relative to that.
    Ref<Region> const moved = Region::create(region, m_origin);
    if (!moved || moved->isEmpty())
        return;
    Rect bounds;
    moved->bounds(&bounds);
    int64_t const dx = int64_t(target.x) + m_origin.x - bounds.left;
    int64_t const dy = int64_t(target.y) + m_origin.y - bounds.top;
    if (dx < INT32_MIN || dx > INT32_MAX || dy < INT32_MIN || dy > INT32_MAX)
        return;
    Point const delta { int32_t(dx), int32_t(dy) };
    // Only pixels that come from the screen and land in the allowed area move.
    Ref<Region> const screen = Region::create(Rect(0, 0, int32_t(m_width) - 1, int32_t(m_height) - 1));
    Ref<Region> const from = Region::intersect(moved, screen);
    // These are target areas; a source is found by subtracting delta again.
    Ref<Region> const parts = Region::intersect(Region::create(from, delta), m_effective);
    if (!parts)
        return;
    uint32_t const count = parts->rectCount();
    // Rows and spans are taken in the order that never reads a pixel already overwritten.
    bool const downwards = dy > 0, rightwards = dx > 0;
    // Moving down by 5, row y is the source of row y + 5, so the lowest rows must go first. Moving
    // up, the order is reversed.
    uint32_t i = downwards ? count : 0;
    while (downwards ? i > 0 : i < count) {
        // The band of rectangles sharing one top.
        uint32_t first = downwards ? i - 1 : i;
        uint32_t last = first;
        // The grouping relies on the region listing its rectangles by top edge, then from left to
        // right, with equal bottoms within a band.
        int32_t const bandTop = parts->rect(first).top;
        if (downwards) {
            while (first > 0 && parts->rect(first - 1).top == bandTop)
                --first;
            i = first;
        } else {
            while (last + 1 < count && parts->rect(last + 1).top == bandTop)
                ++last;
            i = last + 1;
        }
        Rect const band = parts->rect(first);
        for (int64_t step = 0; step <= int64_t(band.bottom) - band.top; ++step) {
            int32_t const y = int32_t(downwards ? band.bottom - step : band.top + step);
            // Each row is copied across the whole band before the next, because one rectangle's
            // source may lie under another's target. Moving right, the rightmost goes first for
            // the same reason.
            for (uint32_t n = 0; n <= last - first; ++n) {
                Rect const r = parts->rect(rightwards ? last - n : first + n);
                m_draw->copySpan(r.left - delta.x, y - delta.y, r.right - delta.x, r.left, y);
            }
        }
    }
}

// A rectangle is its own bounds, so the target is where its top left corner lands.
void DeviceGraphic::copyRect(Rect rect, Point target)
{
    if (!rect.isEmpty())
        copyRegion(Region::create(rect), target);
}
