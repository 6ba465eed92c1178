#include "platform/osgraphics/GfxConnection.h"

#include "platform/osgraphics/DisplayCodes.h"
#include "runtime/ByteOrder.h"
#include "runtime/ChnLink.h"
#include "runtime/InMsg.h"
#include "runtime/Mon.h"
#include "runtime/OutMsg.h"
#include "runtime/String.h"
#include "runtime/inifile/IniFile.h"

using namespace DisplayProtocol;

namespace {

constexpr uint32_t connectMs = 20000;
constexpr uint32_t callMs = 20000;

// Made on the first call of shared(), which the toolkit makes on its application thread.
Ref<GfxConnection> g_shared;

void putWord(Ref<OutMsg> const& out, uint32_t value)
{
    uint8_t bytes[4];
    ByteOrder::writeLe32(bytes, value);
    out->write(bytes, 4);
}

// A request whose data begins with the word (a view, bitmap or image handle).
Ref<OutMsg> startingWith(uint32_t word)
{
    Ref<OutMsg> const out = OutMsg::create();
    if (out)
        putWord(out, word);
    return out;
}

uint32_t getWord(Ref<InMsg> const& in)
{
    uint8_t bytes[4] = {};
    if (in->read(bytes, 4) != 4)
        return 0;
    return ByteOrder::readLe32(bytes);
}

// Holds the connection's lock for a scope: one request at a time over the link.
class Locked {
public:
    explicit Locked(Mon& lock)
        : m_lock(lock)
    {
        m_lock.lock();
    }
    ~Locked() { m_lock.unlock(); }

private:
    Mon& m_lock;
};

}

Ref<GfxConnection> GfxConnection::create()
{
    Ref<IniFile> const config = IniFile::create(String::create("display.ini"));
    Ref<String> const name = config ? config->get(String::create("service"), String::create("name")) : Ref<String>();
    if (!name)
        return Ref<GfxConnection>();
    return create(ChnLink::create(name, connectMs, connectMs));
}

Ref<GfxConnection> GfxConnection::create(Ref<ChnLink> link)
{
    Ref<Mon> lock = Mon::create();
    if (!link || !lock)
        return Ref<GfxConnection>();
    return Ref<GfxConnection>(new GfxConnection(static_cast<Ref<ChnLink>&&>(link), static_cast<Ref<Mon>&&>(lock)));
}

Ref<GfxConnection> GfxConnection::shared()
{
    if (!g_shared)
        g_shared = create();
    return g_shared;
}

GfxConnection::GfxConnection(Ref<ChnLink> link, Ref<Mon> lock)
    : m_link(static_cast<Ref<ChnLink>&&>(link))
    , m_lock(static_cast<Ref<Mon>&&>(lock))
{
}

GfxConnection::~GfxConnection() = default;

Ref<InMsg> GfxConnection::send(uint32_t code, Ref<OutMsg> const& request)
{
    if (!request)
        return Ref<InMsg>();
    request->setCode(code);
    Locked hold(*m_lock);
    return m_link->call(request, callMs);
}

uint32_t GfxConnection::call(uint32_t code, Ref<OutMsg> const& request)
{
    Ref<InMsg> const answer = send(code, request);
    return answer ? answer->code() : failed;
}

Ref<OutMsg> GfxConnection::record(int32_t x, int32_t y, int32_t right, int32_t bottom, uint32_t colour,
                                  uint32_t graphic)
{
    Ref<OutMsg> const out = OutMsg::create();
    if (!out)
        return out;
    // The 19-word record that drawing requests carry first.
    uint32_t words[19] = {};
    words[1] = uint32_t(x);
    words[2] = uint32_t(y);
    words[3] = uint32_t(right);
    words[4] = uint32_t(bottom);
    words[5] = colour;
    words[6] = graphic;
    for (uint32_t word : words)
        putWord(out, word);
    return out;
}

bool GfxConnection::screenSize(Dim* size)
{
    Ref<InMsg> const answer = send(ReqModeInfo, record(-1, 0, 0, 0, 0, 0));
    if (!answer || answer->code() != 1)
        return false;
    uint32_t const width = getWord(answer);
    uint32_t const height = getWord(answer);
    *size = Dim(width, height);
    return true;
}

void GfxConnection::fillRect(uint32_t graphic, Rect rect, uint32_t colour)
{
    call(ReqRect7, record(rect.left, rect.top, rect.right, rect.bottom, colour, graphic));
}

void GfxConnection::frameRect(uint32_t graphic, Rect rect, uint32_t colour)
{
    call(ReqRect6, record(rect.left, rect.top, rect.right, rect.bottom, colour, graphic));
}

void GfxConnection::line(uint32_t graphic, Point from, Point to, uint32_t colour)
{
    call(ReqPointPair, record(from.x, from.y, to.x, to.y, colour, graphic));
}

void GfxConnection::copyRect(uint32_t graphic, Rect from, Point to)
{
    Ref<OutMsg> const request = record(0, 0, 0, 0, 0, graphic);
    if (!request)
        return;
    from.write(*request);
    to.write(*request);
    call(ReqRectToPoint, request);
}

void GfxConnection::drawImage(uint32_t graphic, uint32_t image, Rect from, Rect to)
{
    Ref<OutMsg> const request = startingWith(graphic);
    if (!request)
        return;
    putWord(request, image);
    from.write(*request);
    to.write(*request);
    call(ReqImage20, request);
}

void GfxConnection::setClip(uint32_t graphic, Ref<Region> const& region)
{
    Ref<OutMsg> const request = record(0, 0, 0, 0, 0, graphic);
    if (!request)
        return;
    uint8_t const flag = region ? 1 : 0;
    request->write(&flag, 1);
    if (region)
        region->write(*request);
    call(ReqSetRegion31, request);
}

Ref<Region> GfxConnection::repaintArea(uint32_t graphic)
{
    Ref<InMsg> const answer = send(ReqGraphicRegions, record(0, 0, 0, 0, 0, graphic));
    if (!answer || answer->code() != 1 || !Region::create(*answer))
        return Ref<Region>();
    return Region::create(*answer);
}

Ref<Region> GfxConnection::takeRepaintArea(uint32_t graphic)
{
    Ref<InMsg> const answer = send(ReqTakeRepaintArea, record(0, 0, 0, 0, 0, graphic));
    if (!answer || answer->code() != 1)
        return Ref<Region>();
    return Region::create(*answer);
}

void GfxConnection::setRepaintArea(uint32_t graphic, Ref<Region> const& region)
{
    Ref<OutMsg> const request = record(0, 0, 0, 0, 0, graphic);
    if (!request || !region)
        return;
    region->write(*request);
    call(ReqSetRegion33, request);
}

uint32_t GfxConnection::pixel(uint32_t graphic, Point at)
{
    return call(ReqGetPixel, record(at.x, at.y, 0, 0, 0, graphic));
}

GfxConnection::ViewHandles GfxConnection::createView()
{
    ViewHandles view;
    Ref<InMsg> const answer = send(ReqCreateView, OutMsg::create());
    if (!answer || answer->code() == failed)
        return view;
    view.view = answer->code();
    getWord(answer);
    view.graphic1 = getWord(answer);
    getWord(answer);
    view.graphic2 = getWord(answer);
    return view;
}

void GfxConnection::shapeView(uint32_t view, Point position, Ref<Region> const& shape)
{
    Ref<OutMsg> const request = startingWith(view);
    if (!request || !shape)
        return;
    position.write(*request);
    shape->write(*request);
    for (int graphic = 0; graphic < 2; ++graphic) {
        Point(0, 0).write(*request);
        shape->write(*request);
    }
    call(ReqViewRegions, request);
}

void GfxConnection::moveView(uint32_t view, Point position)
{
    Ref<OutMsg> const request = startingWith(view);
    if (!request)
        return;
    position.write(*request);
    call(ReqMoveView, request);
}

void GfxConnection::restackView(uint32_t view, uint32_t below)
{
    Ref<OutMsg> const request = startingWith(view);
    if (!request)
        return;
    putWord(request, below);
    call(ReqRestackView, request);
}

void GfxConnection::showView(uint32_t view, bool on)
{
    Ref<OutMsg> const request = startingWith(view);
    if (!request)
        return;
    uint8_t const flag = on ? 1 : 0;
    request->write(&flag, 1);
    call(ReqShowView, request);
}

void GfxConnection::releaseGraphic(uint32_t graphic)
{
    call(ReqReleaseGraphic, record(0, 0, 0, 0, 0, graphic));
}

void GfxConnection::releaseView(uint32_t view)
{
    Ref<OutMsg> const request = startingWith(view);
    if (!request)
        return;
    call(ReqReleaseView, request);
}

uint32_t GfxConnection::changedViews(uint32_t* handles, uint32_t capacity)
{
    Ref<InMsg> const answer = send(ReqChangedViews, OutMsg::create());
    if (!answer || answer->code() == failed)
        return 0;
    uint32_t const count = answer->code();
    for (uint32_t i = 0; i < count && i < capacity; ++i)
        handles[i] = getWord(answer);
    return count;
}

GfxConnection::Bitmap GfxConnection::createBitmap(Dim size, uint32_t bytesPerLine)
{
    Bitmap bitmap;
    Ref<OutMsg> const request = OutMsg::create();
    if (!request)
        return bitmap;
    size.write(*request);
    putWord(request, 0);
    putWord(request, bytesPerLine);
    Ref<InMsg> const answer = send(ReqCreateBitmap, request);
    if (!answer)
        return bitmap;
    bitmap.memoryId = getWord(answer);
    getWord(answer);
    bitmap.handle = getWord(answer);
    return bitmap;
}

void GfxConnection::releaseBitmap(uint32_t handle)
{
    Ref<OutMsg> const request = startingWith(handle);
    if (!request)
        return;
    call(ReqReleaseBitmap, request);
}

uint32_t GfxConnection::createImage(uint32_t pixels, uint32_t mask)
{
    Ref<OutMsg> const request = OutMsg::create();
    if (!request)
        return 0;
    // A direct 32-bit format of 0x00RRGGBB words: sizes and shifts, then the channel masks.
    uint8_t format[33] = {};
    format[5] = 32;
    format[11] = 16, format[12] = 8, format[13] = 8, format[14] = 8, format[15] = 0, format[16] = 8;
    ByteOrder::writeLe32(format + 21, 0xFF0000);
    ByteOrder::writeLe32(format + 25, 0xFF00);
    ByteOrder::writeLe32(format + 29, 0xFF);
    request->write(format, sizeof format);
    putWord(request, 4);
    putWord(request, pixels);
    putWord(request, mask);
    putWord(request, 0);
    uint32_t const handle = call(ReqCreateImage, request);
    return handle == failed ? 0 : handle;
}

void GfxConnection::releaseImage(uint32_t handle)
{
    Ref<OutMsg> const request = startingWith(handle);
    if (!request)
        return;
    call(ReqReleaseImage, request);
}

uint32_t GfxConnection::screenPixel(Point at)
{
    Ref<OutMsg> const request = OutMsg::create();
    if (!request)
        return failed;
    at.write(*request);
    return call(ReqScreenPixel, request);
}

void GfxConnection::setCursorImage(uint32_t image, Point hotSpot)
{
    Ref<OutMsg> const request = startingWith(image);
    if (!request)
        return;
    hotSpot.write(*request);
    call(ReqCursorImage, request);
}

void GfxConnection::moveCursor(Point at)
{
    call(ReqMoveCursor, record(at.x, at.y, 0, 0, 0, 0));
}
