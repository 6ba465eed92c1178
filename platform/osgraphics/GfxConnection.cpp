#include "platform/osgraphics/GfxConnection.h"

#include "platform/gfxproto/DisplayWire.h"
#include "runtime/ChnLink.h"
#include "runtime/InMsg.h"
#include "runtime/Mon.h"
#include "runtime/OutMsg.h"
#include "runtime/String.h"
#include "runtime/inifile/IniFile.h"

using namespace DisplayRequest;

namespace {

constexpr uint32_t connectMs = 20000;
constexpr uint32_t callMs = 20000;

// Made on the first call of shared(), which the toolkit makes on its application thread.
Ref<GfxConnection> g_shared;

// The request's message data; empty when it cannot be made.
template <class Request> Ref<OutMsg> encoded(Request& request)
{
    Ref<OutMsg> const out = OutMsg::create();
    if (!out || !DisplayWire::encode(request, *out))
        return Ref<OutMsg>();
    return out;
}

// Reads the answer's reply data; false when there is no answer or the data does not decode.
template <class Reply> bool replied(Ref<InMsg> const& answer, Reply& reply)
{
    return answer && DisplayWire::decode(*answer, reply);
}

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
    Mon::Hold hold(*m_lock); // one request at a time over the link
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
    // The record alone, with a rectangle, a colour and a graphic.
    Ref<OutMsg> const out = OutMsg::create();
    if (!out)
        return out;
    DisplayWire::Encoder encoder(*out);
    Rect rect(x, y, right, bottom);
    if (!encoder.record() || !rectSlots(encoder, rect) || !encoder.slot(Slot::colour, colour)
        || !encoder.slot(Slot::handle, graphic) || !encoder.finish())
        return Ref<OutMsg>();
    return out;
}

bool GfxConnection::screenSize(Dim* size)
{
    ModeInfo request;
    request.mode = currentMode;
    Ref<InMsg> const answer = send(request.code, encoded(request));
    DisplayReply::ModeInfo mode;
    if (!answer || answer->code() != 1 || !replied(answer, mode))
        return false;
    *size = Dim(mode.width, mode.height);
    return true;
}

void GfxConnection::fillRect(uint32_t graphic, Rect rect, uint32_t colour)
{
    FillRect request;
    request.graphic = graphic, request.rect = rect, request.colour = colour;
    call(request.code, encoded(request));
}

void GfxConnection::frameRect(uint32_t graphic, Rect rect, uint32_t colour)
{
    FrameRect request;
    request.graphic = graphic, request.rect = rect, request.colour = colour;
    call(request.code, encoded(request));
}

void GfxConnection::line(uint32_t graphic, Point from, Point to, uint32_t colour)
{
    Line request;
    request.graphic = graphic, request.from = from, request.to = to, request.colour = colour;
    call(request.code, encoded(request));
}

void GfxConnection::copyRect(uint32_t graphic, Rect from, Point to)
{
    CopyRect request;
    request.graphic = graphic, request.from = from, request.to = to;
    call(request.code, encoded(request));
}

void GfxConnection::drawImage(uint32_t graphic, uint32_t image, Rect from, Rect to)
{
    DrawImage request;
    request.graphic = graphic, request.image = image, request.from = from, request.to = to;
    call(request.code, encoded(request));
}

void GfxConnection::setClip(uint32_t graphic, Ref<Region> const& region)
{
    SetClip request;
    request.graphic = graphic, request.hasRegion = region ? 1 : 0, request.region = region;
    call(request.code, encoded(request));
}

Ref<Region> GfxConnection::repaintArea(uint32_t graphic)
{
    GraphicRegions request;
    request.graphic = graphic;
    Ref<InMsg> const answer = send(request.code, encoded(request));
    DisplayReply::GraphicRegions regions;
    if (!answer || answer->code() != 1 || !replied(answer, regions))
        return Ref<Region>();
    return regions.repaint;
}

Ref<Region> GfxConnection::takeRepaintArea(uint32_t graphic)
{
    TakeRepaintArea request;
    request.graphic = graphic;
    Ref<InMsg> const answer = send(request.code, encoded(request));
    DisplayReply::TakeRepaintArea taken;
    if (!answer || answer->code() != 1 || !replied(answer, taken))
        return Ref<Region>();
    return taken.area;
}

void GfxConnection::setRepaintArea(uint32_t graphic, Ref<Region> const& region)
{
    if (!region)
        return;
    SetRepaintArea request;
    request.graphic = graphic, request.area = region;
    call(request.code, encoded(request));
}

uint32_t GfxConnection::pixel(uint32_t graphic, Point at)
{
    GetPixel request;
    request.graphic = graphic, request.at = at;
    return call(request.code, encoded(request));
}

GfxConnection::ViewHandles GfxConnection::createView()
{
    ViewHandles view;
    CreateView request;
    Ref<InMsg> const answer = send(request.code, encoded(request));
    DisplayReply::CreateView made;
    if (!answer || answer->code() == failed || !replied(answer, made))
        return view;
    view.view = answer->code();
    view.graphic1 = made.graphic[0].handle;
    view.graphic2 = made.graphic[1].handle;
    return view;
}

void GfxConnection::shapeView(uint32_t view, Point position, Ref<Region> const& shape)
{
    if (!shape)
        return;
    // Both graphics cover the whole shape.
    ViewRegions request;
    request.view = view;
    request.positions[0] = position;
    for (uint32_t i = 0; i < ViewRegions::parts; ++i)
        request.shapes[i] = shape;
    call(request.code, encoded(request));
}

void GfxConnection::moveView(uint32_t view, Point position)
{
    MoveView request;
    request.view = view, request.to = position;
    call(request.code, encoded(request));
}

void GfxConnection::restackView(uint32_t view, uint32_t below)
{
    RestackView request;
    request.view = view, request.below = below;
    call(request.code, encoded(request));
}

void GfxConnection::showView(uint32_t view, bool on)
{
    ShowView request;
    request.view = view, request.shown = on ? 1 : 0;
    call(request.code, encoded(request));
}

void GfxConnection::releaseGraphic(uint32_t graphic)
{
    ReleaseGraphic request;
    request.graphic = graphic;
    call(request.code, encoded(request));
}

void GfxConnection::releaseView(uint32_t view)
{
    ReleaseView request;
    request.handle = view;
    call(request.code, encoded(request));
}

uint32_t GfxConnection::changedViews(uint32_t* handles, uint32_t capacity)
{
    ChangedViews request;
    Ref<InMsg> const answer = send(request.code, encoded(request));
    if (!answer || answer->code() == failed)
        return 0;
    uint32_t const count = answer->code();
    for (uint32_t i = 0; i < count && i < capacity; ++i) {
        DisplayReply::ChangedView changed;
        if (!replied(answer, changed))
            return i;
        handles[i] = changed.view;
    }
    return count;
}

GfxConnection::Bitmap GfxConnection::createBitmap(Dim size, uint32_t bytesPerLine)
{
    Bitmap bitmap;
    CreateBitmap request;
    request.size = size, request.bytesPerLine = bytesPerLine;
    DisplayReply::CreateBitmap made;
    if (!replied(send(request.code, encoded(request)), made))
        return bitmap;
    bitmap.memoryId = made.memoryId;
    bitmap.handle = made.handle;
    return bitmap;
}

void GfxConnection::releaseBitmap(uint32_t handle)
{
    ReleaseBitmap request;
    request.handle = handle;
    call(request.code, encoded(request));
}

uint32_t GfxConnection::createImage(uint32_t pixels, uint32_t mask)
{
    CreateImage request;
    request.description = rgb32Description();
    request.pixels = pixels, request.mask = mask;
    uint32_t const handle = call(request.code, encoded(request));
    return handle == failed ? 0 : handle;
}

void GfxConnection::releaseImage(uint32_t handle)
{
    ReleaseImage request;
    request.handle = handle;
    call(request.code, encoded(request));
}

uint32_t GfxConnection::screenPixel(Point at)
{
    ScreenPixel request;
    request.at = at;
    return call(request.code, encoded(request));
}

void GfxConnection::setCursorImage(uint32_t image, Point hotSpot)
{
    CursorImage request;
    request.image = image;
    request.hotSpot = hotSpot;
    call(request.code, encoded(request));
}

void GfxConnection::moveCursor(Point at)
{
    MoveCursor request;
    request.at = at;
    call(request.code, encoded(request));
}
