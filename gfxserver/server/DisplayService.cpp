#include "gfxserver/server/DisplayService.h"

#include "gfxserver/server/Converter.h"
#include "gfxserver/server/RequestStream.h"
#include "gfxserver/server/ScreenDevice.h"
#include "gfxserver/server/SharedBitmap.h"
#include "runtime/Heap.h"
#include "runtime/InMsg.h"
#include "runtime/Mem.h"
#include "runtime/OutMsg.h"
#include "runtime/String.h"

using namespace DisplayProtocol;
using RequestStream::readByte;
using RequestStream::readWord;
using RequestStream::writeWord;

namespace {

Ref<Region> movedBy(Ref<Region> const& region, Point offset)
{
    return Region::create(region, offset);
}

// Longest driver file name request 603 takes.
constexpr uint32_t maxNameLength = 255;

// A string in the wire form (u32 length, then the bytes); empty when it is cut short or too long.
Ref<String> readName(InStrm& in)
{
    uint32_t length = 0;
    char text[maxNameLength + 1];
    if (!readWord(in, &length) || length > maxNameLength || !RequestStream::readBytes(in, text, length))
        return Ref<String>();
    text[length] = 0;
    return String::create(text, 0, length);
}

Point negative(Point point)
{
    return Point(-point.x, -point.y);
}

}

Ref<DisplayService> DisplayService::create(Parts const& parts, Ref<IniFile> const& config, bool openChannel)
{
    Ref<DisplayService> service(new DisplayService(parts));
    if (!service->m_clients)
        return Ref<DisplayService>();
    if (openChannel) {
        Ref<String> const name = config ? config->get(String::create("service"), String::create("name")) : Ref<String>();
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
        Ref<GfxClient> const sender = connection ? client(connection->userValue()) : Ref<GfxClient>();
        uint32_t result = 0;
        if (sender)
            result = onRequest(message->code(), *sender, *message, *answer);
        answer->setCode(result);
        message->reply(answer);
    }
}

void DisplayService::close()
{
    if (m_channel)
        m_channel->close();
}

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

uint32_t DisplayService::addClient(uint32_t clientValue)
{
    Ref<GfxClient> const created = GfxClient::create(clientValue, m_parts.graphicIds, m_parts.bitmapIds, m_parts.desktop);
    return created ? m_clients->insert(created) : 0;
}

void DisplayService::removeClient(uint32_t id)
{
    m_clients->remove(id);
}

Ref<GfxClient> DisplayService::client(uint32_t id)
{
    return Ref<GfxClient>(static_cast<GfxClient*>(m_clients->lookup(id).get()));
}

uint32_t DisplayService::onRequest(uint32_t code, GfxClient& client, InStrm& request, OutStrm& reply)
{
    return dispatch(code, client, request, reply);
}

DeviceGraphic* DisplayService::graphic(GfxClient& client, uint32_t handle)
{
    return static_cast<DeviceGraphic*>(client.graphics().lookup(handle).get());
}

uint32_t DisplayService::dispatch(uint32_t code, GfxClient& client, InStrm& request, OutStrm& reply)
{
    switch (code) {
    case ReqSetPixel:
    case ReqRect7:
    case ReqRect8:
    case ReqRect9:
    case ReqRectWords12:
    case ReqRectWords13:
    case ReqRectWords14:
    case ReqRectWords15:
    case ReqRectWords16:
    case ReqRectDim10:
    case ReqRectDim11:
    case ReqPoints17:
    case ReqPoints18:
    case ReqRect6:
    case ReqPointPair:
    case ReqSkipRegion:
    case ReqRectToPoint:
    case ReqRegionToPoint:
    case ReqSetRegion33:
    case ReqGraphicRegions:
    case ReqTakeRepaintArea:
    case ReqSetPixels:
    case ReqSetRegion31:
    case ReqGetPixel:
    case ReqRegion19:
        return drawing(code, client, request, reply);
    case ReqImage20:
    case ReqImage22:
        return imageRequest(code, client, request);
    case ReqBatch:
        return batch(client, request, reply);
    case ReqReleaseGraphic:
        return releaseGraphic(client, request);
    case ReqAttachGraphic:
        return attachGraphic(client, request);
    case ReqCreateBitmap:
        return createBitmap(client, request, reply);
    case ReqReleaseBitmap:
        return releaseBitmap(client, request);
    case ReqAttachBitmap:
        return attachBitmap(client, request, reply);
    case ReqCursorImage:
        return cursorImage(client, request);
    case ReqMoveCursor:
    case ReqScreenImage:
    case ReqOverlayShow:
    case ReqOverlayHide:
    case ReqOverlayRect:
    case ReqModeCount:
    case ReqModeInfo:
    case ReqSetMode:
    case ReqLoadDriver:
    case ReqScreenPixel:
        return screenRequest(code, request, reply);
    case ReqEncodeScreen:
        return encodeScreen(request);
    case ReqCreateImage:
        return createImage(client, request);
    case ReqReleaseImage: {
        uint32_t handle = 0;
        if (readWord(request, &handle))
            client.images().remove(handle);
        return 0;
    }
    case ReqCreateView:
        return createView(client, reply);
    case ReqReleaseView:
    case ReqMoveView:
    case ReqViewRegions:
    case ReqRestackView:
    case ReqShowView:
    case ReqChangedViews:
        return viewRequest(code, client, request, reply);
    default:
        return 0;
    }
}

uint32_t DisplayService::drawing(uint32_t code, GfxClient& client, InStrm& request, OutStrm& reply)
{
    GfxRequestRecord record;
    if (!record.read(request))
        return 0;
    DeviceGraphic* const target = graphic(client, record.handle);
    if (!target)
        return 0;
    Rect const rect(record.x, record.y, record.right, record.bottom);
    switch (code) {
    case ReqSetPixel:
        target->setPixel(record.x, record.y, record.colour);
        return 1;
    case ReqGetPixel:
        return target->getPixel(record.x, record.y);
    case ReqRect6:
    case ReqRect7:
    case ReqRect8:
    case ReqRect9: {
        using RectOperation = void (DeviceGraphic::*)(Rect, uint32_t);
        RectOperation const operation = code == ReqRect6 ? &DeviceGraphic::frameRect
            : code == ReqRect7                        ? &DeviceGraphic::fillRect
            : code == ReqRect8                        ? &DeviceGraphic::invertRect
                                                      : &DeviceGraphic::invertFrame;
        (target->*operation)(rect, record.colour);
        return 1;
    }
    case ReqRectWords12:
    case ReqRectWords13:
    case ReqRectWords14:
    case ReqRectWords15:
    case ReqRectWords16: {
        using PatternOperation = void (DeviceGraphic::*)(Rect, uint32_t, uint32_t, uint32_t);
        static constexpr PatternOperation operations[] = { &DeviceGraphic::patternFill, &DeviceGraphic::clearPatternFill,
                                                   &DeviceGraphic::patternInvert, &DeviceGraphic::screenPatternFill,
                                                       &DeviceGraphic::screenClearPatternFill };
        PatternOperation const operation = operations[code - ReqRectWords12];
        (target->*operation)(rect, record.word1, record.word2, record.colour);
        return 1;
    }
    case ReqRectDim10:
        target->frameRoundRect(rect, Dim(record.width, record.height), record.colour);
        return 1;
    case ReqRectDim11:
        target->fillRoundRect(rect, Dim(record.width, record.height), record.colour);
        return 1;
    case ReqPoints17:
    case ReqPoints18:
        return points(code, *target, record, request);
    case ReqPointPair:
        target->line(Point(record.x, record.y), Point(record.right, record.bottom), record.colour);
        return 1;
    case ReqRegion19: {
        Ref<Region> const region = Region::create(request);
        if (!region)
            return 0;
        target->fillRegion(region, record.colour);
        return 1;
    }
    case ReqSkipRegion:
        Region::create(request);
        return 1;
    case ReqRectToPoint: {
        Rect from;
        Point to;
        if (!Rect::create(request, &from) || !Point::create(request, &to))
            return 0;
        target->copyRect(from, to);
        return 1;
    }
    case ReqRegionToPoint: {
        Ref<Region> const region = Region::create(request);
        Point to;
        if (!region || !Point::create(request, &to))
            return 0;
        target->copyRegion(region, to);
        return 1;
    }
    case ReqSetRegion33: {
        Ref<Region> const region = Region::create(request);
        if (!region)
            return 0;
        target->setRepaintArea(movedBy(region, target->origin()));
        return 1;
    }
    case ReqSetRegion31: {
        uint8_t flag = 0;
        if (!readByte(request, &flag))
            return 0;
        Ref<Region> region = Region::create();
        if (flag != 0) {
            Ref<Region> const given = Region::create(request);
            if (!given)
                return 0;
            region = movedBy(given, target->origin());
        }
        target->setClientClip(region);
        return 1;
    }
    case ReqGraphicRegions: {
        Point const back = negative(target->origin());
        Ref<Region> const clip = movedBy(target->clipRegion(), back);
        Ref<Region> const repaint = movedBy(target->repaintArea(), back);
        Ref<Image> const screen = m_parts.display ? m_parts.display->screenImage() : Ref<Image>();
        uint8_t const zero = 0;
        if (!clip || !repaint || !clip->write(reply) || !repaint->write(reply) || !screen || !screen->write(reply, false)
            || !RequestStream::writeBytes(reply, &zero, 1))
            return 0;
        return 1;
    }
    case ReqTakeRepaintArea: {
        Ref<Region> const repaint = movedBy(target->repaintArea(), negative(target->origin()));
        if (!repaint || !repaint->write(reply))
            return 0;
        target->setRepaintArea(Region::create());
        return 1;
    }
    case ReqSetPixels: {
        uint32_t const count = record.count < pixelBatch ? record.count : pixelBatch;
        for (uint32_t i = 0; i < count; ++i) {
            if (!Point::create(request, &m_points[i]))
                return 0;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (!readWord(request, &m_colours[i]))
                return 0;
        }
        target->setPixels(m_points, m_colours, count);
        return 1;
    }
    default:
        return 0;
    }
}

uint32_t DisplayService::points(uint32_t code, DeviceGraphic& target, GfxRequestRecord const& record, InStrm& request)
{
    uint32_t const wanted = record.count < maxPolyPoints ? record.count : maxPolyPoints;
    auto* const list = static_cast<Point*>(Heap::alloc(wanted ? wanted * uint32_t(sizeof(Point)) : 1));
    if (!list)
        return 0;
    // Only the points the message really carries are used.
    uint32_t read = 0;
    while (read < wanted && Point::create(request, &list[read]))
        ++read;
    if (code == ReqPoints17)
        target.polyline(list, read, record.colour);
    else
        target.fillPolygon(list, read, record.colour);
    Heap::free(list);
    return 1;
}

uint32_t DisplayService::imageRequest(uint32_t code, GfxClient& client, InStrm& request)
{
    uint32_t graphicHandle = 0, imageHandle = 0, word1 = 0, word2 = 0;
    uint8_t flag = 0;
    if (!readWord(request, &graphicHandle) || !readWord(request, &imageHandle))
        return 0;
    if (code == ReqImage22 && (!readByte(request, &flag) || !readWord(request, &word1) || !readWord(request, &word2)))
        return 0;
    Rect from, to;
    if (!Rect::create(request, &from) || !Rect::create(request, &to))
        return 0;
    DeviceGraphic* const target = graphic(client, graphicHandle);
    Ref<Image> const source(static_cast<Image*>(client.images().lookup(imageHandle).get()));
    if (!target || !source || !m_parts.display)
        return 0;
    Ref<Image> const adapted = Converter::adapt(source, m_parts.display->screenImage());
    if (!adapted)
        return 0;
    if (code == ReqImage20)
        target->drawImage(adapted, from, to);
    else if (flag != 0)
        target->drawImageKeyed(adapted, from, to, word1, word2);
    else
        target->drawImageCombined(adapted, from, to, word1);
    return 1;
}

uint32_t DisplayService::batch(GfxClient& client, InStrm& request, OutStrm& reply)
{
    GfxRequestRecord record;
    // A batch inside a batch would let one message recurse without bound.
    if (m_inBatch || !record.read(request))
        return 0;
    m_inBatch = true;
    uint32_t result = 0;
    for (uint32_t code = 0; readWord(request, &code);) {
        if (code == 0) {
            result = 1;
            break;
        }
        if (code == ReqBatch || onRequest(code, client, request, reply) == 0)
            break;
    }
    m_inBatch = false;
    return result;
}

uint32_t DisplayService::releaseGraphic(GfxClient& client, InStrm& request)
{
    GfxRequestRecord record;
    if (!record.read(request))
        return 0;
    DeviceGraphic* const target = graphic(client, record.handle);
    if (!target)
        return 0;
    uint32_t const id = target->globalId();
    client.graphics().remove(record.handle);
    m_parts.graphicIds->release(id);
    return 1;
}

uint32_t DisplayService::attachGraphic(GfxClient& client, InStrm& request)
{
    GfxRequestRecord record;
    if (!record.read(request))
        return 0;
    Ref<Object> const found = m_parts.graphicIds->lookup(record.handle);
    if (!found)
        return 0;
    uint32_t const handle = client.graphics().insert(found);
    if (handle != 0)
        m_parts.graphicIds->addUse(record.handle);
    return handle;
}

uint32_t DisplayService::createBitmap(GfxClient& client, InStrm& request, OutStrm& reply)
{
    Dim size;
    uint32_t format = 0, bytesPerLine = 0;
    if (!Dim::create(request, &size) || !readWord(request, &format) || !readWord(request, &bytesPerLine))
        return 0;
    Ref<SharedBitmap> const bitmap = SharedBitmap::create(size, format, bytesPerLine);
    uint32_t memoryId = 0, globalId = 0, handle = 0;
    if (bitmap) {
        globalId = m_parts.bitmapIds->insert(bitmap);
        handle = globalId ? client.bitmaps().insert(bitmap) : 0;
        if (handle == 0) {
            m_parts.bitmapIds->release(globalId);
            globalId = 0;
        } else {
            bitmap->setGlobalId(globalId);
            bitmap->mapFor(client.clientValue());
            memoryId = bitmap->memoryId();
        }
    }
    writeWord(reply, memoryId);
    writeWord(reply, globalId);
    writeWord(reply, handle);
    return 0;
}

uint32_t DisplayService::releaseBitmap(GfxClient& client, InStrm& request)
{
    uint32_t handle = 0;
    if (!readWord(request, &handle))
        return 0;
    Ref<Object> const found = client.bitmaps().lookup(handle);
    if (!found)
        return 0;
    uint32_t const id = static_cast<BitmapFace*>(found.get())->globalId();
    client.bitmaps().remove(handle);
    m_parts.bitmapIds->release(id);
    return 0;
}

uint32_t DisplayService::attachBitmap(GfxClient& client, InStrm& request, OutStrm& reply)
{
    uint32_t id = 0;
    if (!readWord(request, &id))
        return 0;
    Ref<SharedBitmap> const bitmap(static_cast<SharedBitmap*>(m_parts.bitmapIds->lookup(id).get()));
    if (!bitmap)
        return 0;
    uint32_t const handle = client.bitmaps().insert(bitmap);
    if (handle == 0)
        return 0;
    m_parts.bitmapIds->addUse(id);
    // The attaching client's process may open the memory, and no other.
    bitmap->mapFor(client.clientValue());
    bitmap->size().write(reply);
    writeWord(reply, bitmap->format());
    writeWord(reply, bitmap->bytesPerLine());
    writeWord(reply, bitmap->memoryId());
    writeWord(reply, handle);
    return 1;
}

uint32_t DisplayService::cursorImage(GfxClient& client, InStrm& request)
{
    uint32_t handle = 0;
    Point hot;
    if (!readWord(request, &handle) || !Point::create(request, &hot) || !m_parts.display)
        return 0;
    Ref<Image> const image(static_cast<Image*>(client.images().lookup(handle).get()));
    Ref<Image> const adapted = image ? Converter::adapt(image, m_parts.display->screenImage()) : Ref<Image>();
    m_parts.display->setCursorImage(adapted, hot.x, hot.y);
    return 0;
}

uint32_t DisplayService::screenRequest(uint32_t code, InStrm& request, OutStrm& reply)
{
    DriverStack* const display = m_parts.display;
    if (code == ReqScreenImage) {
        if (display && display->screenImage())
            display->screenImage()->write(reply, false);
        return 0;
    }
    if (code == ReqScreenPixel) {
        Point at;
        if (!Point::create(request, &at) || !display || !display->screenDevice())
            return 0;
        return display->screenDevice()->getPixel(at.x, at.y);
    }
    GfxRequestRecord record;
    if (!record.read(request) || !display)
        return 0;
    switch (code) {
    case ReqMoveCursor:
        display->moveCursor(record.x, record.y);
        return 1;
    case ReqOverlayShow:
    case ReqOverlayHide:
        if (display->overlayControl())
            display->overlayControl()->show(code == ReqOverlayShow);
        return 1;
    case ReqOverlayRect:
        if (display->overlayControl())
            display->overlayControl()->setRect(record.x, record.y, record.right, record.bottom);
        return 1;
    case ReqModeCount:
        return display->queryModeCount();
    case ReqModeInfo: {
        ModeInfo info {};
        uint32_t mode = uint32_t(record.x);
        if (mode == 0xFFFFFFFF && display->modeInterface())
            mode = display->modeInterface()->currentMode();
        bool const known = mode < display->queryModeCount();
        if (known)
            display->queryModeInfo(mode, &info);
        RequestStream::writeBytes(reply, &info, sizeof info);
        return known ? 1 : 0;
    }
    case ReqSetMode:
        return display->switchModeOrRevert(uint32_t(record.x)) ? 1 : 0;
    case ReqLoadDriver: {
        Ref<String> const name = readName(request);
        return m_parts.choice && m_parts.choice->loadDriverOrRevert(name) ? 1 : 0;
    }
    default:
        return 0;
    }
}

uint32_t DisplayService::encodeScreen(InStrm& request)
{
    GfxRequestRecord record;
    if (!record.read(request))
        return 0;
    DriverStack* const display = m_parts.display;
    if (!display || !display->pixelInterface())
        return 1;
    // The runs are counted and dropped: nothing takes the encoded screen.
    uint32_t runs = 0, previous = 0;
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

uint32_t DisplayService::createImage(GfxClient& client, InStrm& request)
{
    Ref<Image> const image = Image::create(request, false);
    uint32_t pixelHandle = 0, maskHandle = 0, paletteFlag = 0;
    if (!image || !readWord(request, &pixelHandle))
        return 0;
    image->setPixelPlane(Ref<BitmapFace>(static_cast<BitmapFace*>(client.bitmaps().lookup(pixelHandle).get())));
    if (!readWord(request, &maskHandle))
        return 0;
    image->setMaskPlane(Ref<BitmapFace>(static_cast<BitmapFace*>(client.bitmaps().lookup(maskHandle).get())));
    if (!readWord(request, &paletteFlag))
        return 0;
    if (paletteFlag != 0) {
        Ref<Palette> const palette = Palette::create(request);
        if (!palette)
            return 0;
        image->setPalette(palette);
    }
    return client.images().insert(image);
}

uint32_t DisplayService::createView(GfxClient& client, OutStrm& reply)
{
    DriverStack* const display = m_parts.display;
    if (!display || !m_parts.desktop)
        return 0;
    Ref<ScreenView> const view(new ScreenView());
    uint32_t const viewHandle = client.views().insert(view);
    if (viewHandle == 0)
        return 0;
    view->setHandle(viewHandle);
    for (int k = 0; k < 2; ++k) {
        Ref<ScreenDevice> const device(new ScreenDevice(display->top(), display->screenImage()));
        uint32_t const id = m_parts.graphicIds->insert(device);
        uint32_t const handle = id ? client.graphics().insert(device) : 0;
        if (handle == 0 && id != 0) {
            m_parts.graphicIds->release(id);
        }
        device->id(handle ? id : 0);
        if (k == 0)
            view->setGraphic1(device);
        else
            view->setGraphic2(device);
        writeWord(reply, handle ? id : 0);
        writeWord(reply, handle);
    }
    m_parts.desktop->add(view);
    return viewHandle;
}

uint32_t DisplayService::viewRequest(uint32_t code, GfxClient& client, InStrm& request, OutStrm& reply)
{
    Desktop* const desktop = m_parts.desktop;
    if (!desktop)
        return 0;
    if (code == ReqChangedViews) {
        // Only the asking client's views are reported (and their flags taken).
        uint32_t reported = 0;
        for (uint32_t i = 0; i < desktop->count(); ++i) {
            Ref<ScreenView> const view = desktop->at(i);
            if (client.views().lookup(view->handle()) != view || !view->takeChanged())
                continue;
            writeWord(reply, view->handle());
            ++reported;
        }
        return reported;
    }
    uint32_t handle = 0;
    if (!readWord(request, &handle))
        return 0;
    Ref<ScreenView> const view(static_cast<ScreenView*>(client.views().lookup(handle).get()));
    if (!view)
        return 0;
    switch (code) {
    case ReqReleaseView:
        desktop->remove(view);
        client.views().remove(handle);
        return 0;
    case ReqMoveView: {
        Point to;
        if (Point::create(request, &to))
            desktop->move(view, to);
        return 0;
    }
    case ReqViewRegions: {
        Point positions[3];
        Ref<Region> shapes[3];
        for (int i = 0; i < 3; ++i) {
            if (!Point::create(request, &positions[i]))
                return 0;
            shapes[i] = Region::create(request);
            if (!shapes[i])
                return 0;
        }
        Ref<Region> const before = view->visibleRegion();
        desktop->reshape(view, positions[0], shapes[0]);
        view->setGraphicLayout(positions[1], shapes[1], positions[2], shapes[2]);
        view->markChanged(Region::subtract(view->visibleRegion(), before));
        return 0;
    }
    case ReqRestackView: {
        uint32_t otherHandle = 0;
        if (!readWord(request, &otherHandle))
            return 0;
        Ref<ScreenView> const other(static_cast<ScreenView*>(client.views().lookup(otherHandle).get()));
        desktop->restack(view, other);
        return 0;
    }
    case ReqShowView: {
        uint8_t flag = 0;
        if (readByte(request, &flag))
            desktop->show(view, flag != 0);
        return 0;
    }
    default:
        return 0;
    }
}
