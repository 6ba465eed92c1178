// gfxcheck.exe: a client of the graphics server inside the booted system. It
// connects by the service name of "display.ini", makes two views, draws into them
// (rectangles, a shared bitmap shown as an image with a mask), reads pixels back,
// and shows, hides, restacks and moves the views, checking the areas the server
// asks it to repaint.
#include "gfxserver/server/tests/integration/GfxCheckShared.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "platform/gfxproto/DisplayWire.h"
#include "platform/osgeometry/Region.h"
#include "runtime/ByteOrder.h"
#include "runtime/ChnLink.h"
#include "runtime/InMsg.h"
#include "runtime/OutMsg.h"
#include "runtime/ShMem.h"
#include "runtime/String.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/inifile/IniFile.h"
#include "runtime/textio/StdIO.h"

using namespace DisplayProtocol;
using namespace GfxCheck;

namespace {

constexpr uint32_t connectMs = 20000;
constexpr uint32_t callMs = 20000;

class Client {
public:
    explicit Client(Ref<ChnLink> link)
        : m_link(static_cast<Ref<ChnLink>&&>(link))
    {
    }

    Ref<OutMsg> begin() { return OutMsg::create(); }

    // Sends the request; the answer (to read the reply data from), empty when none came.
    Ref<InMsg> send(uint32_t code, Ref<OutMsg> const& request)
    {
        request->setCode(code);
        return m_link->call(request, callMs);
    }

    uint32_t call(uint32_t code, Ref<OutMsg> const& request)
    {
        Ref<InMsg> const answer = send(code, request);
        return answer ? answer->code() : 0xFFFFFFFF;
    }

private:
    Ref<ChnLink> m_link;
};

void word(Ref<OutMsg> const& out, uint32_t value)
{
    uint8_t bytes[4];
    ByteOrder::writeLe32(bytes, value);
    out->write(bytes, 4);
}

// The record that most requests carry first, with a rectangle, a colour and a handle.
void record(Ref<OutMsg> const& out, int32_t x, int32_t y, int32_t right, int32_t bottom, uint32_t colour,
            uint32_t handle)
{
    DisplayWire::Encoder encoder(*out);
    Rect rect(x, y, right, bottom);
    encoder.record() && DisplayRequest::rectSlots(encoder, rect) && encoder.slot(DisplayRequest::Slot::colour, colour)
        && encoder.slot(DisplayRequest::Slot::handle, handle) && encoder.finish();
}

uint32_t readWord(Ref<InMsg> const& in)
{
    uint8_t bytes[4] = {};
    in->read(bytes, 4);
    return ByteOrder::readLe32(bytes);
}

void rectRegion(Ref<OutMsg> const& out, int32_t left, int32_t top, int32_t width, int32_t height)
{
    Region::create(Rect(left, top, left + width - 1, top + height - 1))->write(*out);
}

struct View {
    uint32_t handle = 0;
    uint32_t graphic1 = 0;
    uint32_t graphic2 = 0;
};

View createView(Client& client)
{
    View view;
    Ref<InMsg> const answer = client.send(ReqCreateView, client.begin());
    if (!answer)
        return view;
    view.handle = answer->code();
    readWord(answer);
    view.graphic1 = readWord(answer);
    readWord(answer);
    view.graphic2 = readWord(answer);
    return view;
}

void layout(Client& client, View const& view, int32_t left, int32_t top, int32_t width, int32_t height, int32_t inset)
{
    Ref<OutMsg> const request = client.begin();
    word(request, view.handle);
    Point(left, top).write(*request);
    rectRegion(request, 0, 0, width, height);
    Point(0, 0).write(*request);
    rectRegion(request, 0, 0, width, height);
    Point(inset, inset).write(*request);
    rectRegion(request, 0, 0, width - 2 * inset, height - 2 * inset);
    client.call(ReqViewRegions, request);
}

void show(Client& client, View const& view, bool on)
{
    Ref<OutMsg> const request = client.begin();
    word(request, view.handle);
    uint8_t const flag = on ? 1 : 0;
    request->write(&flag, 1);
    client.call(ReqShowView, request);
}

uint32_t fill(Client& client, uint32_t graphic, int32_t width, int32_t height, uint32_t colour)
{
    Ref<OutMsg> const request = client.begin();
    record(request, 0, 0, width - 1, height - 1, colour, graphic);
    return client.call(ReqFillRect, request);
}

// The area the server asks the graphic to repaint, in the graphic's coordinates:
// taken as a client takes it (the server forgets it as it answers), or only read.
Ref<Region> repaintArea(Client& client, uint32_t graphic, bool take = true)
{
    Ref<OutMsg> const request = client.begin();
    record(request, 0, 0, 0, 0, 0, graphic);
    Ref<InMsg> const answer = client.send(take ? ReqTakeRepaintArea : ReqGraphicRegions, request);
    if (!answer || answer->code() != 1)
        return Ref<Region>();
    if (!take)
        Region::create(*answer); // the clip region comes first
    return Region::create(*answer);
}

// The handles that request 1006 reports, as a bit set of handles below 32.
uint32_t changedViews(Client& client)
{
    Ref<InMsg> const answer = client.send(ReqChangedViews, client.begin());
    uint32_t set = 0;
    for (uint32_t i = 0; answer && i < answer->code(); ++i)
        set |= 1u << (readWord(answer) & 31);
    return set;
}

bool sameRegion(Ref<Region> const& region, Rect expected)
{
    return region && region->equal(Region::create(expected));
}

uint32_t screenPixel(Client& client, int32_t x, int32_t y)
{
    Ref<OutMsg> const request = client.begin();
    Point(x, y).write(*request);
    return client.call(ReqScreenPixel, request);
}

void paintA(Client& client, View const& a)
{
    fill(client, a.graphic1, aWidth, aHeight, aFrame);
    fill(client, a.graphic2, aWidth - 2 * aInset, aHeight - 2 * aInset, aContent);
}

// The image over a shared bitmap with a mask; its handle, 0 on failure.
uint32_t makeImage(IntegrationCheck& checks, Client& client)
{
    uint32_t handles[2] = {};
    for (int plane = 0; plane < 2; ++plane) {
        Ref<OutMsg> const request = client.begin();
        Dim(imageSide, imageSide).write(*request);
        word(request, 0);
        word(request, plane == 0 ? imageSide * 4 : 4);
        Ref<InMsg> const answer = client.send(ReqCreateBitmap, request);
        if (!answer)
            return 0;
        uint32_t const memoryId = readWord(answer);
        readWord(answer);
        handles[plane] = readWord(answer);
        Ref<ShMem> const memory = ShMem::open(memoryId);
        checks.check(memory && memory->address(), "shared bitmap opened");
        if (!memory || !memory->address())
            return 0;
        auto* const bytes = static_cast<uint8_t*>(memory->address());
        for (uint32_t y = 0; y < imageSide; ++y) {
            for (uint32_t x = 0; x < imageSide; ++x) {
                if (plane == 0)
                    ByteOrder::writeLe32(bytes + y * imageSide * 4 + x * 4, imagePixel(x, y));
                else if (!imageShown(x, y))
                    bytes[y * 4 + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
    }
    Ref<OutMsg> const request = client.begin();
    uint8_t format[33] = {};
    format[5] = 32;
    format[11] = 16, format[12] = 8, format[13] = 8, format[14] = 8, format[15] = 0, format[16] = 8;
    ByteOrder::writeLe32(format + 21, 0xFF0000);
    ByteOrder::writeLe32(format + 25, 0xFF00);
    ByteOrder::writeLe32(format + 29, 0xFF);
    request->write(format, 33);
    word(request, 4);
    word(request, handles[0]);
    word(request, handles[1]);
    word(request, 0);
    return client.call(ReqCreateImage, request);
}

void paintB(Client& client, View const& b, uint32_t image)
{
    fill(client, b.graphic1, bWidth, bHeight, bColour);
    Ref<OutMsg> const request = client.begin();
    word(request, b.graphic1);
    word(request, image);
    Rect(0, 0, imageSide - 1, imageSide - 1).write(*request);
    Rect(imageX, imageY, imageX + imageSide - 1, imageY + imageSide - 1).write(*request);
    client.call(ReqDrawImage, request);
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("gfxcheck");
    Ref<IniFile> const config = IniFile::create(String::create("display.ini"));
    Ref<String> const name = config ? config->get(String::create("service"), String::create("name")) : Ref<String>();
    checks.check(name && name->equals("/display"), "service name read");
    Ref<ChnLink> const link = name ? ChnLink::create(name, connectMs, connectMs) : Ref<ChnLink>();
    checks.check(bool(link), "connected to the graphics server");
    if (!link)
        return checks.finish();
    Client client(link);

    Ref<OutMsg> modeRequest = client.begin();
    record(modeRequest, -1, 0, 0, 0, 0, 0);
    Ref<InMsg> const mode = client.send(ReqModeInfo, modeRequest);
    checks.check(mode && mode->code() == 1 && readWord(mode) == width && readWord(mode) == height,
                 "the server runs the host's 640 x 480 mode");

    View const a = createView(client);
    View const b = createView(client);
    checks.check(a.handle && a.graphic1 && a.graphic2 && b.handle && b.graphic1, "two views made");
    layout(client, a, aLeft, aTop, aWidth, aHeight, aInset);
    layout(client, b, bLeft, bTop, bWidth, bHeight, 0);
    changedViews(client);
    show(client, a, true);
    checks.check(changedViews(client) == 1u << a.handle, "showing A asks A alone to repaint");
    checks.check(sameRegion(repaintArea(client, a.graphic1), Rect(0, 0, aWidth - 1, aHeight - 1)),
                 "A repaints its whole shape");
    checks.check(
        sameRegion(repaintArea(client, a.graphic2), Rect(-aInset, -aInset, aWidth - aInset - 1, aHeight - aInset - 1)),
        "A's content graphic gets the same area in its own coordinates");
    paintA(client, a);
    checks.check(screenPixel(client, aLeft, aTop) == aFrame
                     && screenPixel(client, aLeft + aInset, aTop + aInset) == aContent,
                 "A drawn");

    uint32_t const image = makeImage(checks, client);
    checks.check(image != 0, "image made over shared bitmaps");
    show(client, b, true);
    // B takes part of A's visible region, so both changed.
    checks.check(changedViews(client) == (1u << a.handle | 1u << b.handle), "showing B changes both views");
    checks.check(sameRegion(repaintArea(client, b.graphic1), Rect(0, 0, bWidth - 1, bHeight - 1)),
                 "B repaints its whole shape");
    paintB(client, b, image);
    Ref<OutMsg> pixelRequest = client.begin();
    record(pixelRequest, imageX + 5, imageY + 2, 0, 0, 0, b.graphic1);
    checks.check(client.call(ReqGetPixel, pixelRequest) == imagePixel(5, 2), "image pixel read back");
    pixelRequest = client.begin();
    record(pixelRequest, imageX + 2, imageY + 5, 0, 0, 0, b.graphic1);
    checks.check(client.call(ReqGetPixel, pixelRequest) == bColour, "masked image pixel left alone");

    // The overlap of A and B on the screen, and in A's coordinates.
    Rect const overlap(bLeft, bTop, aLeft + aWidth - 1, aTop + aHeight - 1);
    show(client, b, false);
    checks.check(changedViews(client) == (1u << a.handle | 1u << b.handle), "hiding B changes both views");
    checks.check(
        sameRegion(repaintArea(client, a.graphic1),
                   Rect(overlap.left - aLeft, overlap.top - aTop, overlap.right - aLeft, overlap.bottom - aTop)),
        "A repaints exactly the overlap");
    paintA(client, a);

    show(client, b, true);
    changedViews(client);
    repaintArea(client, b.graphic1);
    paintB(client, b, image);
    Ref<OutMsg> restack = client.begin();
    word(restack, b.handle);
    word(restack, a.handle);
    client.call(ReqRestackView, restack);
    checks.check(changedViews(client) == (1u << a.handle | 1u << b.handle), "lowering B below A changes both views");
    checks.check(
        sameRegion(repaintArea(client, a.graphic1, false),
                   Rect(overlap.left - aLeft, overlap.top - aTop, overlap.right - aLeft, overlap.bottom - aTop)),
        "A repaints what it gained");
    paintA(client, a);
    checks.check(screenPixel(client, overlap.right, overlap.bottom) == aFrame, "A on top");

    Ref<OutMsg> move = client.begin();
    word(move, a.handle);
    Point(aLeft + aMove, aTop).write(*move);
    client.call(ReqMoveView, move);
    checks.check(screenPixel(client, aLeft + aMove, aTop) == aFrame
                     && screenPixel(client, aLeft + aMove + aInset, aTop + aInset) == aContent,
                 "A's pixels moved with it");
    checks.check(changedViews(client) == (1u << a.handle | 1u << b.handle), "the move changes both views");
    // A's pixels were copied, so its area to repaint is still the last one, moved along with it.
    checks.check(
        sameRegion(repaintArea(client, a.graphic1),
                   Rect(overlap.left - aLeft, overlap.top - aTop, overlap.right - aLeft, overlap.bottom - aTop)),
        "A's area to repaint moved with it");
    checks.check(
        sameRegion(repaintArea(client, b.graphic1),
                   Rect(aLeft + aWidth + aMove - bLeft, 0, aLeft + aWidth - 1 - bLeft, aTop + aHeight - 1 - bTop)),
        "B repaints exactly the strip A uncovered");
    paintB(client, b, image);
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        *out << "gfxcheck: ok drawn\n";
    return checks.finish();
}
