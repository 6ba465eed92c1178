#include "gfxserver/drivers/fb32/Fb32Driver.h"

#include "gfxserver/layers/Bounds.h"
#include "platform/hostcall/HostFunction.h"
#include "runtime/Heap.h"

namespace {

struct HostMode {
    uint32_t width;
    uint32_t height;
};

// The host's display modes, by number.
constexpr HostMode hostModes[Fb32Driver::modeTotal] = { { 640, 480 }, { 800, 600 }, { 1024, 768 }, { 1280, 1024 } };

}

Fb32Driver::Fb32Driver()
    : m_lock(HostCall::hostFunction<HostCall::LockVideo>("ddLockVideo"))
    , m_unlock(HostCall::hostFunction<HostCall::UnlockVideo>("ddUnlockVideo"))
{
}

Fb32Driver::~Fb32Driver()
{
    Heap::free(m_lines);
}

GraphicDriverBase* Fb32Driver::lower()
{
    return nullptr;
}

GraphicDriverMode* Fb32Driver::modeInterface()
{
    return this;
}

GraphicDriverPixel* Fb32Driver::pixelInterface()
{
    return this;
}

GraphicDriverDraw* Fb32Driver::drawInterface()
{
    return this;
}

GraphicDriverPoly* Fb32Driver::polyInterface()
{
    return this;
}

GraphicDriverCursor* Fb32Driver::cursorInterface()
{
    return nullptr;
}

bool Fb32Driver::setMode(uint32_t mode)
{
    if (mode >= modeTotal || !m_lock || !m_unlock)
        return false;
    void* address = nullptr;
    uint32_t pitch = 0;
    if (!m_lock(&address, &pitch))
        return false;
    m_unlock(nullptr);
    if (!address || pitch != hostModes[mode].width * 4)
        return false;
    m_mode = mode;
    m_modeSet = true;
    m_width = hostModes[mode].width;
    m_height = hostModes[mode].height;
    m_address = nullptr; // the line table is made at the next lock
    return true;
}

void Fb32Driver::loadPalette(uint32_t)
{
}

uint32_t Fb32Driver::currentMode()
{
    return m_mode;
}

uint32_t Fb32Driver::modeCount()
{
    return modeTotal;
}

void Fb32Driver::modeInfo(uint32_t mode, ModeInfo* out)
{
    HostMode const host = hostModes[mode < modeTotal ? mode : 0];
    out->width = host.width;
    out->height = host.height;
    out->bytesPerLine = host.width * 4;
    // The memory is the host's: the server draws it through this driver, not by mapping it.
    out->linearFrameBuffer = 0;
    out->physicalAddress = 0;
    out->setDirectColour(32, 0xFF0000, 0xFF00, 0xFF);
}

bool Fb32Driver::lock()
{
    if (!m_modeSet)
        return false;
    void* address = nullptr;
    uint32_t pitch = 0;
    if (!m_lock(&address, &pitch))
        return false;
    // The host may have left the mode meanwhile: then nothing is drawn.
    if (!address || pitch != m_width * 4) {
        m_unlock(nullptr);
        return false;
    }
    if (address != m_address || pitch != m_pitch) {
        Heap::free(m_lines);
        m_lines = static_cast<uint8_t**>(Heap::alloc(m_height * uint32_t(sizeof(uint8_t*))));
        m_frame.bind(m_lines);
        m_address = m_lines ? static_cast<uint8_t*>(address) : nullptr;
        m_pitch = pitch;
        if (!m_lines) {
            m_unlock(nullptr);
            return false;
        }
        for (uint32_t y = 0; y < m_height; ++y)
            m_lines[y] = m_address + y * pitch;
    }
    m_hasChanged = false;
    return true;
}

void Fb32Driver::unlock()
{
    m_unlock(m_hasChanged ? &m_changed : nullptr);
}

void Fb32Driver::changed(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!m_hasChanged) {
        m_changed = HostCall::VideoRect { left, top, right, bottom };
        m_hasChanged = true;
        return;
    }
    m_changed.left = left < m_changed.left ? left : m_changed.left;
    m_changed.top = top < m_changed.top ? top : m_changed.top;
    m_changed.right = right > m_changed.right ? right : m_changed.right;
    m_changed.bottom = bottom > m_changed.bottom ? bottom : m_changed.bottom;
}

bool Fb32Driver::onScreen(int32_t x, int32_t y) const
{
    return x >= 0 && y >= 0 && uint32_t(x) < m_width && uint32_t(y) < m_height;
}

bool Fb32Driver::cut(int32_t x1, int32_t y, int32_t x2, Cut* out) const
{
    if (y < 0 || uint32_t(y) >= m_height || x2 < x1)
        return false;
    int64_t const first = greater<int64_t>(x1, 0), last = lesser<int64_t>(x2, int64_t(m_width) - 1);
    if (first > last)
        return false;
    *out = Cut { int32_t(first), int32_t(last), uint32_t(first - x1) };
    return true;
}

void Fb32Driver::setPixel(int32_t x, int32_t y, uint32_t colour)
{
    if (!onScreen(x, y) || !lock())
        return;
    m_frame.setPixel(x, y, colour);
    changed(x, y, x, y);
    unlock();
}

uint32_t Fb32Driver::getPixel(int32_t x, int32_t y)
{
    if (!onScreen(x, y) || !lock())
        return 0;
    uint32_t const pixel = m_frame.getPixel(x, y);
    unlock();
    return pixel;
}

void Fb32Driver::fillSpanLocked(int32_t x1, int32_t y, int32_t x2, uint32_t colour)
{
    Cut c;
    if (!cut(x1, y, x2, &c))
        return;
    m_frame.fillSpan(c.x1, y, c.x2, colour);
    changed(c.x1, y, c.x2, y);
}

void Fb32Driver::writeSpanLocked(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index)
{
    Cut c;
    if (!cut(x1, y, x2, &c))
        return;
    m_frame.writeSpan(c.x1, y, c.x2, pixels, index + c.skipped);
    changed(c.x1, y, c.x2, y);
}

void Fb32Driver::readSpanLocked(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index)
{
    Cut c;
    if (cut(x1, y, x2, &c))
        m_frame.readSpan(c.x1, y, c.x2, pixels, index + c.skipped);
}

void Fb32Driver::copySpanLocked(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy)
{
    if (x2 < x1 || !onScreen(0, y) || !onScreen(0, dy))
        return;
    // Only the pixels whose source and target both lie on the screen move.
    int64_t const width = m_width;
    int64_t const first = greater<int64_t>(0, greater<int64_t>(-int64_t(x1), -int64_t(dx)));
    int64_t const last = lesser<int64_t>(int64_t(x2) - x1, lesser<int64_t>(width - 1 - x1, width - 1 - dx));
    if (first > last)
        return;
    m_frame.copySpan(int32_t(x1 + first), y, int32_t(x1 + last), int32_t(dx + first), dy);
    changed(int32_t(dx + first), dy, int32_t(dx + last), dy);
}

void Fb32Driver::fillSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour)
{
    if (!lock())
        return;
    fillSpanLocked(x1, y, x2, colour);
    unlock();
}

void Fb32Driver::maskedSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index, uint8_t const* mask,
                            uint32_t bitOffset)
{
    Cut c;
    if (!cut(x1, y, x2, &c) || !lock())
        return;
    m_frame.maskedSpan(c.x1, y, c.x2, pixels, index + c.skipped, mask, bitOffset + c.skipped);
    changed(c.x1, y, c.x2, y);
    unlock();
}

void Fb32Driver::patternSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour0, uint32_t colour1, uint8_t const* bits,
                             uint32_t bitOffset)
{
    Cut c;
    if (!cut(x1, y, x2, &c) || !lock())
        return;
    m_frame.patternSpan(c.x1, y, c.x2, colour0, colour1, bits, bitOffset + c.skipped);
    changed(c.x1, y, c.x2, y);
    unlock();
}

void Fb32Driver::stippleSpan(int32_t x1, int32_t y, int32_t x2, uint32_t colour, uint8_t const* bits,
                             uint32_t bitOffset)
{
    Cut c;
    if (!cut(x1, y, x2, &c) || !lock())
        return;
    m_frame.stippleSpan(c.x1, y, c.x2, colour, bits, bitOffset + c.skipped);
    changed(c.x1, y, c.x2, y);
    unlock();
}

void Fb32Driver::writeSpan(int32_t x1, int32_t y, int32_t x2, void const* pixels, uint32_t index)
{
    if (!lock())
        return;
    writeSpanLocked(x1, y, x2, pixels, index);
    unlock();
}

void Fb32Driver::readSpan(int32_t x1, int32_t y, int32_t x2, void* pixels, uint32_t index)
{
    if (!lock())
        return;
    readSpanLocked(x1, y, x2, pixels, index);
    unlock();
}

void Fb32Driver::copySpan(int32_t x1, int32_t y, int32_t x2, int32_t dx, int32_t dy)
{
    if (!lock())
        return;
    copySpanLocked(x1, y, x2, dx, dy);
    unlock();
}

void Fb32Driver::setPixels(DriverPoint const* points, uint32_t const* colours, uint32_t count)
{
    if (!lock())
        return;
    for (uint32_t i = 0; i < count; ++i)
        if (onScreen(points[i].x, points[i].y)) {
            m_frame.setPixel(points[i].x, points[i].y, colours[i]);
            changed(points[i].x, points[i].y, points[i].x, points[i].y);
        }
    unlock();
}

void Fb32Driver::getPixels(DriverPoint const* points, uint32_t* colours, uint32_t count)
{
    bool const locked = lock();
    for (uint32_t i = 0; i < count; ++i)
        colours[i] = locked && onScreen(points[i].x, points[i].y) ? m_frame.getPixel(points[i].x, points[i].y) : 0;
    if (locked)
        unlock();
}

void Fb32Driver::vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour)
{
    int64_t const first = greater<int64_t>(y1, 0), last = lesser<int64_t>(y2, int64_t(m_height) - 1);
    if (!onScreen(x, 0) || first > last || !lock())
        return;
    m_frame.vline(x, int32_t(first), int32_t(last), colour);
    changed(x, int32_t(first), x, int32_t(last));
    unlock();
}

void Fb32Driver::fillSpans(DriverSpan const* spans, uint32_t const* colours, uint32_t count)
{
    if (!lock())
        return;
    for (uint32_t i = 0; i < count; ++i)
        fillSpanLocked(spans[i].x1, spans[i].y, spans[i].x2, colours[i]);
    unlock();
}

void Fb32Driver::writeSpans(DriverSpan const* spans, void const* const* buffers, uint32_t count)
{
    if (!lock())
        return;
    for (uint32_t i = 0; i < count; ++i)
        writeSpanLocked(spans[i].x1, spans[i].y, spans[i].x2, buffers[i], 0);
    unlock();
}

void Fb32Driver::readSpans(DriverSpan const* spans, void* const* buffers, uint32_t count)
{
    if (!lock())
        return;
    for (uint32_t i = 0; i < count; ++i)
        readSpanLocked(spans[i].x1, spans[i].y, spans[i].x2, buffers[i], 0);
    unlock();
}

void Fb32Driver::copySpans(DriverSpan const* spans, DriverPoint const* targets, uint32_t count)
{
    if (!lock())
        return;
    for (uint32_t i = 0; i < count; ++i)
        copySpanLocked(spans[i].x1, spans[i].y, spans[i].x2, targets[i].x, targets[i].y);
    unlock();
}

void Fb32Driver::fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    int64_t const top = greater<int64_t>(y1, 0), bottom = lesser<int64_t>(y2, int64_t(m_height) - 1);
    if (top > bottom || !lock())
        return;
    for (int64_t y = top; y <= bottom; ++y)
        fillSpanLocked(x1, int32_t(y), x2, colour);
    unlock();
}

GraphicDriverBase* _Create()
{
    return new Fb32Driver();
}
