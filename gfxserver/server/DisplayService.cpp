/*
 * Takes requests from a channel, turns each code into a typed request and carries it out on the
 * sending client's graphics, bitmaps, images and views. The receiving loop finds the client by the
 * number that accept stored in the connection; onRequest passes the code to dispatch, decoded
 * reads the body, and the serve specialization for that type does the work. The returned word
 * becomes the answer's code, while larger results are encoded into the reply. Handles belong to
 * one client, global ids to the tables in m_parts, so an object held under both must be entered
 * and released in both.
 */
#include "gfxserver/server/DisplayService.h"

#include "gfxserver/server/Converter.h"
#include "gfxserver/server/ScreenDevice.h"
#include "gfxserver/server/SharedBitmap.h"
#include "platform/gfxproto/DisplayWire.h"
#include "platform/gfxproto/RequestStream.h"
#include "runtime/Heap.h"
#include "runtime/InMsg.h"
#include "runtime/Mem.h"
#include "runtime/OutMsg.h"
#include "runtime/String.h"

using namespace DisplayRequest;
using RequestStream::readWord;

namespace {

// Clients give regions relative to a graphic's origin, while the graphic keeps them in screen
// coordinates. Moving by the origin goes to the screen, moving by its negative goes back.
Ref<Region> movedBy(Ref<Region> const& region, Point offset)
{
    return Region::create(region, offset);
}

// With an origin of (100, 50) this gives (-100, -50), which takes the screen point (130, 60) back
// to (30, 10) in the graphic.
Point negative(Point point)
{
    return Point(-point.x, -point.y);
}

}

// Gives an empty reference when the client table or a wanted channel can't be made. Without a
// channel the service still works through addClient and onRequest, but the receiving loop ends at
// once.
Ref<DisplayService> DisplayService::create(Parts const& parts, Ref<IniFile> const& config, bool openChannel)
{
    Ref<DisplayService> service(new DisplayService(parts));
    if (!service->m_clients)
        return Ref<DisplayService>();
    if (openChannel) {
        // Without a configuration the channel gets an empty name reference.
        Ref<String> const name = config ? config->get(String::create("service"), String::create("name"))
                                        : Ref<String>();
        service->m_channel = Chn::create(Ref<ConMan>(service.get()), name);
        if (!service->m_channel)
            return Ref<DisplayService>();
    }
    return service;
}

DisplayService::DisplayService(Parts const& parts)
    : m_parts(parts)
    , m_clients(IdTable::create(false))
{
}

DisplayService::~DisplayService() = default;

// Handles one message at a time on the calling thread and returns when receive hands back nothing.
// Handlers therefore finish, reply included, before the next message is looked at.
void DisplayService::serve()
{
    while (m_channel) {
        Ref<InMsg> const message = m_channel->receive();
        if (!message)
            return;
        Ref<OutMsg> const answer = OutMsg::create();
        if (!answer)
            continue;
        Ref<Connection> const connection = message->connection();
        // The user value is the client id set in accept. A message whose sender isn't found is
        // still answered, with code 0 and an empty body.
        Ref<GfxClient> const sender = connection ? client(connection->userValue()) : Ref<GfxClient>();
        uint32_t result = 0;
        if (sender)
            result = onRequest(message->code(), *sender, *message, *answer);
        // Set after the handler has run, because the handler's return value is the code; by then
        // it has already written the body into the same answer.
        answer->setCode(result);
        message->reply(answer);
    }
}

// m_channel stays set, so a running receiving loop ends through an empty message and not through
// its loop condition.
void DisplayService::close()
{
    if (m_channel)
        m_channel->close();
}

// Ties the connection to its client: the id stored here is what the receiving loop and closed use
// later. The connection is accepted even when no client could be made, and its user value is then
// 0.
bool DisplayService::accept(Ref<Connection> connection)
{
    uint32_t const id = addClient(connection->peerValue());
    connection->setUserValue(id);
    return true;
}

void DisplayService::closed(Ref<Connection> connection)
{
    removeClient(connection->userValue());
}

// Each client gets the same id tables and desktop from m_parts, which is how clients can share
// graphics and bitmaps. Returns the id in m_clients, or 0 when the client can't be created.
uint32_t DisplayService::addClient(uint32_t clientValue)
{
    Ref<GfxClient> const created = GfxClient::create(clientValue, m_parts.graphicIds, m_parts.bitmapIds,
                                                     m_parts.desktop);
    return created ? m_clients->insert(created) : 0;
}

void DisplayService::removeClient(uint32_t id)
{
    m_clients->remove(id);
}

// The cast relies on m_clients holding nothing but the GfxClient objects that addClient inserts.
// An unknown id gives an empty reference.
Ref<GfxClient> DisplayService::client(uint32_t id)
{
    return Ref<GfxClient>(static_cast<GfxClient*>(m_clients->lookup(id).get()));
}

// Entry point for messages from the channel and also for the sub-requests of a batch, so both take
// the same path through dispatch.
uint32_t DisplayService::onRequest(uint32_t code, GfxClient& client, InStrm& request, OutStrm& reply)
{
    return dispatch(code, client, request, reply);
}

// Returns a plain pointer that holds no reference; the client's table keeps the object alive.
// Don't use the pointer after the handle has been removed from that table. Null when the handle is
// unknown.
DeviceGraphic* DisplayService::graphic(GfxClient& client, uint32_t handle)
{
    return static_cast<DeviceGraphic*>(client.graphics().lookup(handle).get());
}

// The usual path for a request: decode into a local, then call the serve specialization chosen by
// its type. When decoding fails the answer is 0 and nothing has been carried out. SetPixels and
// Batch have their own specializations further down.
template <class Request> uint32_t DisplayService::decoded(GfxClient& client, InStrm& request, OutStrm& reply)
{
    Request decodedRequest;
    if (!DisplayWire::decode(request, decodedRequest))
        return 0;
    return serve(decodedRequest, client, reply);
}

namespace {

// Runs the drawing on the client's graphic of that handle: 1, or 0 when there is none.
template <class Drawing> uint32_t onGraphic(DeviceGraphic* target, Drawing const& drawing)
{
    if (!target)
        return 0;
    drawing(*target);
    return 1;
}

using RectOperation = void (DeviceGraphic::*)(Rect, uint32_t);
using PatternOperation = void (DeviceGraphic::*)(Rect, uint32_t, uint32_t, uint32_t);

// Each code makes its own RectRequest type, so the template takes them all and the member pointer
// says which drawing to run. Requests of the same layout need only one line each.
template <DisplayProtocol::Code C>
uint32_t rectOperation(DeviceGraphic* target, RectRequest<C> const& request, RectOperation operation)
{
    return onGraphic(target, [&](DeviceGraphic& g) { (g.*operation)(request.rect, request.colour); });
}

// Works as rectOperation does, for operations that also take the two pattern words.
template <DisplayProtocol::Code C>
uint32_t patternOperation(DeviceGraphic* target, PatternRequest<C> const& request, PatternOperation operation)
{
    return onGraphic(
        target, [&](DeviceGraphic& g) { (g.*operation)(request.rect, request.low, request.high, request.colour); });
}

}

// The 1 says that the graphic exists, not that a pixel changed: a point outside the clip region
// also answers 1. The same holds for the other drawings run through onGraphic.
template <> uint32_t DisplayService::serve(SetPixel const& request, GfxClient& client, OutStrm&)
{
    return onGraphic(graphic(client, request.graphic),
                     [&](DeviceGraphic& g) { g.setPixel(request.at.x, request.at.y, request.colour); });
}

// The pixel itself is the result, so 0 may mean a missing graphic, a point off the screen or a
// pixel whose value is 0.
template <> uint32_t DisplayService::serve(GetPixel const& request, GfxClient& client, OutStrm&)
{
    DeviceGraphic* const target = graphic(client, request.graphic);
    return target ? target->getPixel(request.at.x, request.at.y) : 0;
}

template <> uint32_t DisplayService::serve(FrameRect const& request, GfxClient& client, OutStrm&)
{
    return rectOperation(graphic(client, request.graphic), request, &DeviceGraphic::frameRect);
}

template <> uint32_t DisplayService::serve(FillRect const& request, GfxClient& client, OutStrm&)
{
    return rectOperation(graphic(client, request.graphic), request, &DeviceGraphic::fillRect);
}

// Exclusive-or undoes itself: a pixel of 0x0F inverted with 0xFF becomes 0xF0, and the same
// request again brings back 0x0F.
template <> uint32_t DisplayService::serve(InvertRect const& request, GfxClient& client, OutStrm&)
{
    return rectOperation(graphic(client, request.graphic), request, &DeviceGraphic::invertRect);
}

template <> uint32_t DisplayService::serve(InvertFrame const& request, GfxClient& client, OutStrm&)
{
    return rectOperation(graphic(client, request.graphic), request, &DeviceGraphic::invertFrame);
}

template <> uint32_t DisplayService::serve(PatternFill const& request, GfxClient& client, OutStrm&)
{
    return patternOperation(graphic(client, request.graphic), request, &DeviceGraphic::patternFill);
}

template <> uint32_t DisplayService::serve(ClearPatternFill const& request, GfxClient& client, OutStrm&)
{
    return patternOperation(graphic(client, request.graphic), request, &DeviceGraphic::clearPatternFill);
}

template <> uint32_t DisplayService::serve(PatternInvert const& request, GfxClient& client, OutStrm&)
{
    return patternOperation(graphic(client, request.graphic), request, &DeviceGraphic::patternInvert);
}

// Anchored to the screen, so fills from graphics with different origins line up with each other
// where they meet.
template <> uint32_t DisplayService::serve(ScreenPatternFill const& request, GfxClient& client, OutStrm&)
{
    return patternOperation(graphic(client, request.graphic), request, &DeviceGraphic::screenPatternFill);
}

template <> uint32_t DisplayService::serve(ScreenClearPatternFill const& request, GfxClient& client, OutStrm&)
{
    return patternOperation(graphic(client, request.graphic), request, &DeviceGraphic::screenClearPatternFill);
}

template <> uint32_t DisplayService::serve(FrameRoundRect const& request, GfxClient& client, OutStrm&)
{
    return onGraphic(graphic(client, request.graphic),
                     [&](DeviceGraphic& g) { g.frameRoundRect(request.rect, request.corner, request.colour); });
}

template <> uint32_t DisplayService::serve(FillRoundRect const& request, GfxClient& client, OutStrm&)
{
    return onGraphic(graphic(client, request.graphic),
                     [&](DeviceGraphic& g) { g.fillRoundRect(request.rect, request.corner, request.colour); });
}

// The points are lent from the decoded request, which lives only until this call returns.
template <> uint32_t DisplayService::serve(Polyline const& request, GfxClient& client, OutStrm&)
{
    return onGraphic(graphic(client, request.graphic),
                     [&](DeviceGraphic& g) { g.polyline(request.points.items, request.points.count, request.colour); });
}

template <> uint32_t DisplayService::serve(FillPolygon const& request, GfxClient& client, OutStrm&)
{
    return onGraphic(graphic(client, request.graphic), [&](DeviceGraphic& g) {
        g.fillPolygon(request.points.items, request.points.count, request.colour);
    });
}

template <> uint32_t DisplayService::serve(Line const& request, GfxClient& client, OutStrm&)
{
    return onGraphic(graphic(client, request.graphic),
                     [&](DeviceGraphic& g) { g.line(request.from, request.to, request.colour); });
}

template <> uint32_t DisplayService::serve(FillRegion const& request, GfxClient& client, OutStrm&)
{
    return onGraphic(graphic(client, request.graphic),
                     [&](DeviceGraphic& g) { g.fillRegion(request.region, request.colour); });
}

// Draws nothing, but its body has been decoded, so the stream stands behind it and a batch can
// carry on with the next code.
template <> uint32_t DisplayService::serve(SkipRegion const& request, GfxClient& client, OutStrm&)
{
    return onGraphic(graphic(client, request.graphic), [](DeviceGraphic&) {});
}

template <> uint32_t DisplayService::serve(CopyRect const& request, GfxClient& client, OutStrm&)
{
    return onGraphic(graphic(client, request.graphic), [&](DeviceGraphic& g) { g.copyRect(request.from, request.to); });
}

template <> uint32_t DisplayService::serve(CopyRegion const& request, GfxClient& client, OutStrm&)
{
    return onGraphic(graphic(client, request.graphic),
                     [&](DeviceGraphic& g) { g.copyRegion(request.region, request.to); });
}

// Replaces the area instead of adding to it. With an origin of (100, 50), a client rectangle from
// (0, 0) to (9, 9) is kept as (100, 50) to (109, 59).
template <> uint32_t DisplayService::serve(SetRepaintArea const& request, GfxClient& client, OutStrm&)
{
    return onGraphic(graphic(client, request.graphic),
                     [&](DeviceGraphic& g) { g.setRepaintArea(movedBy(request.area, g.origin())); });
}

// A request without a region sets an empty one, which the graphic takes as no client clip, so this
// is also how a client removes its clip.
template <> uint32_t DisplayService::serve(SetClip const& request, GfxClient& client, OutStrm&)
{
    return onGraphic(graphic(client, request.graphic), [&](DeviceGraphic& g) {
        g.setClientClip(request.hasRegion != 0 ? movedBy(request.region, g.origin()) : Region::create());
    });
}

// Reports both regions in the client's coordinates, together with the screen's description. The
// repaint area is only read here and stays pending, unlike in TakeRepaintArea.
template <> uint32_t DisplayService::serve(GraphicRegions const& request, GfxClient& client, OutStrm& reply)
{
    DeviceGraphic* const target = graphic(client, request.graphic);
    if (!target)
        return 0;
    Point const back = negative(target->origin());
    DisplayReply::GraphicRegions regions;
    regions.clip = movedBy(target->clipRegion(), back);
    regions.repaint = movedBy(target->repaintArea(), back);
    // Fetched before anything is encoded, so an answer of 0 for a missing screen carries no
    // half-written body.
    Ref<Image> const screen = m_parts.display ? m_parts.display->screenImage() : Ref<Image>();
    if (!screen)
        return 0;
    regions.screen = screen->description();
    return DisplayWire::encode(regions, reply) ? 1 : 0;
}

template <> uint32_t DisplayService::serve(TakeRepaintArea const& request, GfxClient& client, OutStrm& reply)
{
    DeviceGraphic* const target = graphic(client, request.graphic);
    if (!target)
        return 0;
    DisplayReply::TakeRepaintArea taken;
    taken.area = movedBy(target->repaintArea(), negative(target->origin()));
    // The area is emptied only after it has been encoded. Clearing it first would lose the pending
    // repaint when encoding fails.
    if (!DisplayWire::encode(taken, reply))
        return 0;
    target->setRepaintArea(Region::create());
    return 1;
}

template <> uint32_t DisplayService::serve(SetPixels const& request, GfxClient& client, OutStrm&)
{
    // The request is the service's own m_pixels, filled by the decoded specialization for this
    // type.
    return onGraphic(graphic(client, request.graphic),
                     [&](DeviceGraphic& g) { g.setPixels(request.points, request.colours, request.count); });
}

namespace {

// The client's image in the screen's format; empty when either is missing.
Ref<Image> screenImageOf(GfxClient& client, uint32_t handle, DriverStack* display)
{
    Ref<Image> const source(static_cast<Image*>(client.images().lookup(handle).get()));
    if (!source || !display)
        return Ref<Image>();
    // Adapted again at each request while the client's table keeps the source image, so a change
    // of the screen's format is picked up at the next drawing.
    return Converter::adapt(source, display->screenImage());
}

}

template <> uint32_t DisplayService::serve(DrawImage const& request, GfxClient& client, OutStrm&)
{
    DeviceGraphic* const target = graphic(client, request.graphic);
    // The graphic is looked up first, so no image is converted for a handle that has nothing to
    // draw on.
    Ref<Image> const adapted = target ? screenImageOf(client, request.image, m_parts.display) : Ref<Image>();
    if (!adapted)
        return 0;
    target->drawImage(adapted, request.from, request.to);
    return 1;
}

template <> uint32_t DisplayService::serve(CombineImage const& request, GfxClient& client, OutStrm&)
{
    DeviceGraphic* const target = graphic(client, request.graphic);
    Ref<Image> const adapted = target ? screenImageOf(client, request.image, m_parts.display) : Ref<Image>();
    if (!adapted)
        return 0;
    // The meaning of the two words depends on keyed. When it is nonzero, first is the key colour
    // and second the operation; otherwise first is the operation and second is ignored. With keyed
    // 0 and first 1 the image is combined by exclusive-or.
    if (request.keyed != 0)
        target->drawImageKeyed(adapted, request.from, request.to, request.first, request.second);
    else
        target->drawImageCombined(adapted, request.from, request.to, request.first);
    return 1;
}

// Runs the sub-requests that follow the batch record: a code word, its body, the next code word
// and so on, closed by a code of 0. The answer is 1 only when that 0 is reached. Replies go one
// after another into the same stream. For a line, a failing fill and a 0, the answer is 0, but the
// line stays drawn.
uint32_t DisplayService::batch(GfxClient& client, InStrm& request, OutStrm& reply)
{
    Batch record;
    // A batch inside a batch would let one message recurse without bound.
    if (m_inBatch || !DisplayWire::decode(request, record))
        return 0;
    m_inBatch = true;
    uint32_t result = 0;
    // When the stream ends without a closing 0, the loop stops with result still 0.
    for (uint32_t code = 0; readWord(request, &code);) {
        if (code == 0) {
            result = 1;
            break;
        }
        // Stops at the first 0 answer, because a failed decode may leave the stream in the middle
        // of a body, where the next word would not be a code. Requests that answer 0 even when
        // done, such as ReleaseImage, end the batch as well.
        if (code == DisplayProtocol::ReqBatch || onRequest(code, client, request, reply) == 0)
            break;
    }
    // The loop is left by break and not by return so that this line is reached; a flag left set
    // would refuse every later batch.
    m_inBatch = false;
    return result;
}

template <> uint32_t DisplayService::serve(ReleaseGraphic const& request, GfxClient& client, OutStrm&)
{
    DeviceGraphic* const target = graphic(client, request.graphic);
    if (!target)
        return 0;
    // Read before the handle is removed, since the removal may drop the last reference and leave
    // target dangling.
    uint32_t const id = target->globalId();
    client.graphics().remove(request.graphic);
    m_parts.graphicIds->release(id);
    return 1;
}

// Gives this client a handle of its own to a graphic known by global id. Both handles lead to the
// same object, so origin, clips and repaint area are shared as well.
template <> uint32_t DisplayService::serve(AttachGraphic const& request, GfxClient& client, OutStrm&)
{
    Ref<Object> const found = m_parts.graphicIds->lookup(request.globalId);
    if (!found)
        return 0;
    uint32_t const handle = client.graphics().insert(found);
    // The use is added only once the handle exists, so that the release in ReleaseGraphic has a
    // matching use for it.
    if (handle != 0)
        m_parts.graphicIds->addUse(request.globalId);
    return handle;
}

// The code is 0 whether or not this works; the client learns the outcome from the handle and ids
// in the encoded reply.
template <> uint32_t DisplayService::serve(CreateBitmap const& request, GfxClient& client, OutStrm& reply)
{
    Ref<SharedBitmap> const bitmap = SharedBitmap::create(request.size, request.format, request.bytesPerLine);
    DisplayReply::CreateBitmap made;
    if (bitmap) {
        made.globalId = m_parts.bitmapIds->insert(bitmap);
        made.handle = made.globalId ? client.bitmaps().insert(bitmap) : 0;
        // Without a client handle the global id is given back too, so no entry stays behind that
        // nobody could release.
        if (made.handle == 0) {
            m_parts.bitmapIds->release(made.globalId);
            made.globalId = 0;
        } else {
            bitmap->setGlobalId(made.globalId);
            bitmap->mapFor(client.clientValue());
            made.memoryId = bitmap->memoryId();
        }
    }
    DisplayWire::encode(made, reply);
    return 0;
}

// The found reference keeps the bitmap alive while both entries go, and its global id is read
// first because the request carries only the client's handle. Answers 0 in both cases.
template <> uint32_t DisplayService::serve(ReleaseBitmap const& request, GfxClient& client, OutStrm&)
{
    Ref<Object> const found = client.bitmaps().lookup(request.handle);
    if (!found)
        return 0;
    uint32_t const id = static_cast<BitmapFace*>(found.get())->globalId();
    client.bitmaps().remove(request.handle);
    m_parts.bitmapIds->release(id);
    return 0;
}

template <> uint32_t DisplayService::serve(AttachBitmap const& request, GfxClient& client, OutStrm& reply)
{
    // The handle field carries a global id here, not one of the client's handles; the new handle
    // goes back in the reply.
    uint32_t const id = request.handle;
    Ref<SharedBitmap> const bitmap(static_cast<SharedBitmap*>(m_parts.bitmapIds->lookup(id).get()));
    if (!bitmap)
        return 0;
    uint32_t const handle = client.bitmaps().insert(bitmap);
    if (handle == 0)
        return 0;
    // Balances the release in ReleaseBitmap and comes after the insert, so a failed insert leaves
    // the uses unchanged.
    m_parts.bitmapIds->addUse(id);
    // The attaching client's process may open the memory, and no other.
    bitmap->mapFor(client.clientValue());
    DisplayReply::AttachBitmap attached;
    attached.size = bitmap->size();
    attached.format = bitmap->format();
    attached.bytesPerLine = bitmap->bytesPerLine();
    attached.memoryId = bitmap->memoryId();
    attached.handle = handle;
    DisplayWire::encode(attached, reply);
    return 1;
}

// An unknown image handle is passed on as an empty image. The answer is 0 in every case, so the
// client can't tell the outcome from it.
template <> uint32_t DisplayService::serve(CursorImage const& request, GfxClient& client, OutStrm&)
{
    if (!m_parts.display)
        return 0;
    m_parts.display->setCursorImage(screenImageOf(client, request.image, m_parts.display), request.hotSpot.x,
                                    request.hotSpot.y);
    return 0;
}

template <> uint32_t DisplayService::serve(ScreenImage const&, GfxClient&, OutStrm& reply)
{
    DriverStack* const display = m_parts.display;
    // The code is 0 either way; only a body in the reply shows that there was a screen image.
    if (display && display->screenImage()) {
        DisplayReply::ScreenImage screen;
        screen.screen = display->screenImage()->description();
        DisplayWire::encode(screen, reply);
    }
    return 0;
}

// Reads through the display's own device, so the client needs no graphic for it.
template <> uint32_t DisplayService::serve(ScreenPixel const& request, GfxClient&, OutStrm&)
{
    DriverStack* const display = m_parts.display;
    if (!display || !display->screenDevice())
        return 0;
    return display->screenDevice()->getPixel(request.at.x, request.at.y);
}

template <> uint32_t DisplayService::serve(MoveCursor const& request, GfxClient&, OutStrm&)
{
    if (!m_parts.display)
        return 0;
    m_parts.display->moveCursor(request.at.x, request.at.y);
    return 1;
}

// Answers 1 even when the display has no overlay control; only a missing display gives 0. The
// other two overlay requests do the same.
template <> uint32_t DisplayService::serve(OverlayShow const&, GfxClient&, OutStrm&)
{
    if (!m_parts.display)
        return 0;
    if (m_parts.display->overlayControl())
        m_parts.display->overlayControl()->show(true);
    return 1;
}

template <> uint32_t DisplayService::serve(OverlayHide const&, GfxClient&, OutStrm&)
{
    if (!m_parts.display)
        return 0;
    if (m_parts.display->overlayControl())
        m_parts.display->overlayControl()->show(false);
    return 1;
}

template <> uint32_t DisplayService::serve(OverlayRect const& request, GfxClient&, OutStrm&)
{
    if (!m_parts.display)
        return 0;
    if (m_parts.display->overlayControl())
        m_parts.display->overlayControl()->setRect(request.rect.left, request.rect.top, request.rect.right,
                                                   request.rect.bottom);
    return 1;
}

// Mode numbers accepted by ModeInfo run from 0 to one below this count.
template <> uint32_t DisplayService::serve(ModeCount const&, GfxClient&, OutStrm&)
{
    return m_parts.display ? m_parts.display->queryModeCount() : 0;
}

template <> uint32_t DisplayService::serve(DisplayRequest::ModeInfo const& request, GfxClient&, OutStrm& reply)
{
    DriverStack* const display = m_parts.display;
    if (!display)
        return 0;
    ::ModeInfo info {};
    uint32_t mode = request.mode;
    // The special number stands for the mode in force and is replaced by its real number. Without
    // a mode interface it stays as it is and has to pass the range check below like any other.
    if (mode == currentMode && display->modeInterface())
        mode = display->modeInterface()->currentMode();
    // With three modes, 0 to 2 are known and 3 is not. For an unknown mode the reply is still
    // encoded, from the zeroed info, and the code is 0.
    bool const known = mode < display->queryModeCount();
    if (known)
        display->queryModeInfo(mode, &info);
    DisplayReply::ModeInfo described;
    described.width = info.width;
    described.height = info.height;
    described.bytesPerLine = info.bytesPerLine;
    described.linearFrameBuffer = info.linearFrameBuffer;
    described.physicalAddress = info.physicalAddress;
    // The source comes first here, the other way round from memcpy.
    Mem::copy(info.pixelFormat, described.pixelFormat, sizeof info.pixelFormat);
    DisplayWire::encode(described, reply);
    return known ? 1 : 0;
}

template <> uint32_t DisplayService::serve(SetMode const& request, GfxClient&, OutStrm&)
{
    return m_parts.display && m_parts.display->switchModeOrRevert(request.mode) ? 1 : 0;
}

// Needs both the display and the driver choice; when either is missing the answer is 0 and no load
// is tried.
template <> uint32_t DisplayService::serve(LoadDriver const& request, GfxClient&, OutStrm&)
{
    return m_parts.display && m_parts.choice && m_parts.choice->loadDriverOrRevert(request.name) ? 1 : 0;
}

template <> uint32_t DisplayService::serve(EncodeScreen const&, GfxClient&, OutStrm&)
{
    DriverStack* const display = m_parts.display;
    if (!display || !display->pixelInterface())
        return 1;
    // The runs are counted and dropped: nothing takes the encoded screen.
    uint32_t runs = 0, previous = 0;
    // Without this flag a first pixel of 0 would equal the starting value of previous and its run
    // would not be counted. Values 0, 0, 7, 7, 0 make three runs.
    bool started = false;
    for (uint32_t y = 0; y < display->screenMode().height; ++y) {
        for (uint32_t x = 0; x < display->screenMode().width; ++x) {
            uint32_t const value = display->pixelInterface()->getPixel(int32_t(x), int32_t(y));
            if (!started || value != previous)
                ++runs;
            previous = value;
            started = true;
        }
    }
    (void)runs;
    return 1;
}

// Builds the image from bitmaps the client already holds. A pixel or mask handle that isn't in its
// table gives an empty plane, not a failure.
template <> uint32_t DisplayService::serve(CreateImage const& request, GfxClient& client, OutStrm&)
{
    Ref<Image> const image = Image::create(request.description);
    if (!image)
        return 0;
    image->setPixelPlane(Ref<BitmapFace>(static_cast<BitmapFace*>(client.bitmaps().lookup(request.pixels).get())));
    image->setMaskPlane(Ref<BitmapFace>(static_cast<BitmapFace*>(client.bitmaps().lookup(request.mask).get())));
    if (request.hasPalette != 0) {
        Ref<Palette> const palette = Palette::create(request.palette, request.paletteCount);
        // The image is not in the table yet, so returning here leaves no handle behind.
        if (!palette)
            return 0;
        image->setPalette(palette);
    }
    return client.images().insert(image);
}

template <> uint32_t DisplayService::serve(ReleaseImage const& request, GfxClient& client, OutStrm&)
{
    client.images().remove(request.handle);
    return 0;
}

// Makes a view with its graphics, each entered both in the shared id table and in the client's
// own. A graphic that can't be entered is reported with handle and global id 0, while the view
// itself is still made and its handle returned.
template <> uint32_t DisplayService::serve(CreateView const&, GfxClient& client, OutStrm& reply)
{
    DriverStack* const display = m_parts.display;
    if (!display || !m_parts.desktop)
        return 0;
    Ref<ScreenView> const view(new ScreenView());
    uint32_t const viewHandle = client.views().insert(view);
    if (viewHandle == 0)
        return 0;
    // Must be set before the view joins the desktop, because ChangedViews recognises a client's
    // views by this handle.
    view->setHandle(viewHandle);
    DisplayReply::CreateView made;
    for (uint32_t k = 0; k < made.graphics; ++k) {
        Ref<ScreenDevice> const device(new ScreenDevice(display->top(), display->screenImage()));
        uint32_t const id = m_parts.graphicIds->insert(device);
        uint32_t const handle = id ? client.graphics().insert(device) : 0;
        // The shared table took the graphic but the client's did not, so the global id is given
        // back.
        if (handle == 0 && id != 0) {
            m_parts.graphicIds->release(id);
        }
        device->id(handle ? id : 0);
        if (k == 0)
            view->setGraphic1(device);
        else
            view->setGraphic2(device);
        made.graphic[k].globalId = handle ? id : 0;
        made.graphic[k].handle = handle;
    }
    DisplayWire::encode(made, reply);
    // Added last, when the view has its handle and graphics.
    m_parts.desktop->add(view);
    return viewHandle;
}

// The answer is the number of ChangedView records in the reply, so the client knows how many to
// read.
template <> uint32_t DisplayService::serve(ChangedViews const&, GfxClient& client, OutStrm& reply)
{
    Desktop* const desktop = m_parts.desktop;
    if (!desktop)
        return 0;
    // Only the asking client's views are reported (and their flags taken).
    uint32_t reported = 0;
    for (uint32_t i = 0; i < desktop->count(); ++i) {
        Ref<ScreenView> const view = desktop->at(i);
        // Handles are numbered per client, so two clients may both have a view 1; comparing the
        // object found with the view itself tells them apart. The flag is taken last, because
        // taking it clears it and another client's view must keep its own.
        if (client.views().lookup(view->handle()) != view || !view->takeChanged())
            continue;
        DisplayReply::ChangedView changed;
        changed.view = view->handle();
        DisplayWire::encode(changed, reply);
        ++reported;
    }
    return reported;
}

namespace {

// Searches only the asking client's table, so a client can't reach another client's view by
// guessing its handle.
Ref<ScreenView> viewOf(GfxClient& client, uint32_t handle)
{
    return Ref<ScreenView>(static_cast<ScreenView*>(client.views().lookup(handle).get()));
}

}

// Removes the view from the desktop and from the client's table. Its graphics have handles of
// their own and stay in the client's table until ReleaseGraphic.
template <> uint32_t DisplayService::serve(ReleaseView const& request, GfxClient& client, OutStrm&)
{
    Ref<ScreenView> const view = viewOf(client, request.handle);
    if (m_parts.desktop && view) {
        m_parts.desktop->remove(view);
        client.views().remove(request.handle);
    }
    return 0;
}

template <> uint32_t DisplayService::serve(MoveView const& request, GfxClient& client, OutStrm&)
{
    Ref<ScreenView> const view = viewOf(client, request.view);
    if (m_parts.desktop && view)
        m_parts.desktop->move(view, request.to);
    return 0;
}

template <> uint32_t DisplayService::serve(ViewRegions const& request, GfxClient& client, OutStrm&)
{
    Ref<ScreenView> const view = viewOf(client, request.view);
    if (!m_parts.desktop || !view)
        return 0;
    // Taken before the reshape so that the difference below can be formed.
    Ref<Region> const before = view->visibleRegion();
    m_parts.desktop->reshape(view, request.positions[0], request.shapes[0]);
    // Entry 0 of positions and shapes is for the view itself, entries 1 and 2 are for its two
    // graphics.
    view->setGraphicLayout(request.positions[1], request.shapes[1], request.positions[2], request.shapes[2]);
    // Marks only what has newly come into view. If columns 0 to 99 were visible and now 0 to 149
    // are, columns 100 to 149 are marked; a view that only shrinks adds nothing.
    view->markChanged(Region::subtract(view->visibleRegion(), before));
    return 0;
}

template <> uint32_t DisplayService::serve(RestackView const& request, GfxClient& client, OutStrm&)
{
    Ref<ScreenView> const view = viewOf(client, request.view);
    // The view named as below is also looked up among the client's own; an unknown handle is
    // passed on as an empty reference.
    if (m_parts.desktop && view)
        m_parts.desktop->restack(view, viewOf(client, request.below));
    return 0;
}

template <> uint32_t DisplayService::serve(ShowView const& request, GfxClient& client, OutStrm&)
{
    Ref<ScreenView> const view = viewOf(client, request.view);
    if (m_parts.desktop && view)
        m_parts.desktop->show(view, request.shown != 0);
    return 0;
}

// Its points and colours go to the service's buffers.
template <> uint32_t DisplayService::decoded<SetPixels>(GfxClient& client, InStrm& request, OutStrm& reply)
{
    // Decoding goes into a member, so the contents hold only until the next SetPixels request.
    // That is enough, because the sub-requests of a batch run one after another.
    if (!DisplayWire::decode(request, m_pixels))
        return 0;
    return serve(m_pixels, client, reply);
}

// The sub-requests follow in the same stream.
template <> uint32_t DisplayService::decoded<Batch>(GfxClient& client, InStrm& request, OutStrm& reply)
{
    // Nothing is decoded here, since batch checks for nesting before it reads its record.
    return batch(client, request, reply);
}

// Turns a code into its request type through a switch generated from the request list. A new
// request needs an entry in that list and a serve specialization; two entries with the same code
// would not compile.
uint32_t DisplayService::dispatch(uint32_t code, GfxClient& client, InStrm& request, OutStrm& reply)
{
    switch (code) {
#define KORVANE_DISPATCH(Type)                                                                                         \
    case DisplayRequest::Type::code:                                                                                   \
        return decoded<DisplayRequest::Type>(client, request, reply);
        KORVANE_DISPLAY_REQUESTS(KORVANE_DISPATCH)
#undef KORVANE_DISPATCH
    default:
        // An unknown code answers 0 with its body unread, which also ends a batch.
        return 0;
    }
}
