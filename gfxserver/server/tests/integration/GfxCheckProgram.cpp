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

using namespace GfxCheck;

namespace {

constexpr uint32_t connectMs = 20000;
constexpr uint32_t callMs = 20000;

// Turns typed requests into messages on one link and waits for each answer before the next, so the
// checks see the server's state step by step.
class Client {
public:
    explicit Client(Ref<ChnLink> link)
        : m_link(static_cast<Ref<ChnLink>&&>(link))
    {
    }

    // Sends the request; the answer (to read the reply from), empty when none came.
    template <class Request> Ref<InMsg> send(Request& request)
    {
        Ref<OutMsg> const out = OutMsg::create();
        // A message that could not be made or encoded gives the same empty result as a call
        // without an answer, so callers test for one thing.
        if (!out || !DisplayWire::encode(request, *out))
            return Ref<InMsg>();
        out->setCode(request.code);
        return m_link->call(out, callMs);
    }

    // For requests whose whole result is the answer's code. No answer gives 0xFFFFFFFF, which
    // cannot pass for one of the pixels compared here, as their top byte is 0.
    template <class Request> uint32_t call(Request& request)
    {
        Ref<InMsg> const answer = send(request);
        return answer ? answer->code() : 0xFFFFFFFF;
    }

private:
    Ref<ChnLink> m_link;
};

// Decoding reads on from where the message stands, so repeated calls on one answer step through
// its records, as changedViews() does.
template <class Reply> bool replied(Ref<InMsg> const& answer, Reply& reply)
{
    return answer && DisplayWire::decode(*answer, reply);
}

// Rect includes its right and bottom edges, hence the - 1: 200 x 150 at 0,0 becomes 0,0 to
// 199,149.
Ref<Region> rectRegion(int32_t left, int32_t top, int32_t width, int32_t height)
{
    return Region::create(Rect(left, top, left + width - 1, top + height - 1));
}

// The handles stay 0 when creation fails, which the main program tests for.
struct View {
    uint32_t handle = 0;
    uint32_t graphic1 = 0;
    uint32_t graphic2 = 0;
};

// The view's handle comes as the answer's code, its two graphics in the reply's data.
View createView(Client& client)
{
    View view;
    DisplayRequest::CreateView request;
    Ref<InMsg> const answer = client.send(request);
    DisplayReply::CreateView made;
    if (!replied(answer, made))
        return view;
    view.handle = answer->code();
    view.graphic1 = made.graphic[0].handle;
    view.graphic2 = made.graphic[1].handle;
    return view;
}

// Entry 0 places the view on the screen; entries 1 and 2 place its graphics inside it. For A the
// second graphic is 180 x 130 at 10,10; with an inset of 0, as for B, both graphics cover the
// whole view.
void layout(Client& client, View const& view, int32_t left, int32_t top, int32_t width, int32_t height, int32_t inset)
{
    DisplayRequest::ViewRegions request;
    request.view = view.handle;
    request.positions[0] = Point(left, top);
    request.shapes[0] = rectRegion(0, 0, width, height);
    request.positions[1] = Point(0, 0);
    request.shapes[1] = rectRegion(0, 0, width, height);
    request.positions[2] = Point(inset, inset);
    request.shapes[2] = rectRegion(0, 0, width - 2 * inset, height - 2 * inset);
    client.call(request);
}

void show(Client& client, View const& view, bool on)
{
    DisplayRequest::ShowView request;
    request.view = view.handle;
    request.shown = on ? 1 : 0;
    client.call(request);
}

// Coordinates are the graphic's own, so a fill starts at 0,0 wherever the view stands.
uint32_t fill(Client& client, uint32_t graphic, int32_t width, int32_t height, uint32_t colour)
{
    DisplayRequest::FillRect request;
    request.graphic = graphic;
    request.rect = Rect(0, 0, width - 1, height - 1);
    request.colour = colour;
    return client.call(request);
}

// The area the server asks the graphic to repaint, in the graphic's coordinates:
// taken as a client takes it (the server forgets it as it answers), or only read.
Ref<Region> repaintArea(Client& client, uint32_t graphic, bool take = true)
{
    if (take) {
        DisplayRequest::TakeRepaintArea request;
        request.graphic = graphic;
        Ref<InMsg> const answer = client.send(request);
        DisplayReply::TakeRepaintArea taken;
        return answer && answer->code() == 1 && replied(answer, taken) ? taken.area : Ref<Region>();
    }
    // This way leaves the area with the server. The main program needs that after the restack,
    // since it checks the same area again once A has moved.
    DisplayRequest::GraphicRegions request;
    request.graphic = graphic;
    Ref<InMsg> const answer = client.send(request);
    DisplayReply::GraphicRegions regions;
    return answer && answer->code() == 1 && replied(answer, regions) ? regions.repaint : Ref<Region>();
}

// The handles that the changed-views request reports, as a bit set of handles below 32.
uint32_t changedViews(Client& client)
{
    // The answer's code is the number of records that follow. The mask with 31 keeps the shift in
    // range, and a record that does not decode ends the loop.
    DisplayRequest::ChangedViews request;
    Ref<InMsg> const answer = client.send(request);
    uint32_t set = 0;
    DisplayReply::ChangedView changed;
    for (uint32_t i = 0; answer && i < answer->code() && replied(answer, changed); ++i)
        set |= 1u << (changed.view & 31);
    return set;
}

// An empty reference, from a failed call or a missing area, counts as a mismatch.
bool sameRegion(Ref<Region> const& region, Rect expected)
{
    return region && region->equal(Region::create(expected));
}

uint32_t screenPixel(Client& client, int32_t x, int32_t y)
{
    DisplayRequest::ScreenPixel request;
    request.at = Point(x, y);
    return client.call(request);
}

// Takes the graphic's coordinates, unlike screenPixel(): 125,92 in B is 265,192 on the screen.
uint32_t graphicPixel(Client& client, uint32_t graphic, int32_t x, int32_t y)
{
    DisplayRequest::GetPixel request;
    request.graphic = graphic;
    request.at = Point(x, y);
    return client.call(request);
}

void paintA(Client& client, View const& a)
{
    fill(client, a.graphic1, aWidth, aHeight, aFrame);
    fill(client, a.graphic2, aWidth - 2 * aInset, aHeight - 2 * aInset, aContent);
}

// The image over a shared bitmap with a mask; its handle, 0 on failure.
uint32_t makeImage(IntegrationCheck& checks, Client& client)
{
    // Plane 0 holds the pixels and plane 1 the mask; the request at the end names both by handle.
    uint32_t handles[2] = {};
    for (int plane = 0; plane < 2; ++plane) {
        DisplayRequest::CreateBitmap request;
        request.size = Dim(imageSide, imageSide);
        // A pixel line takes 16 * 4 = 64 bytes. A mask line needs 2 bytes for its 16 bits but is
        // given 4, and the index into the mask below uses the same 4.
        request.bytesPerLine = plane == 0 ? imageSide * 4 : 4;
        DisplayReply::CreateBitmap made;
        if (!replied(client.send(request), made))
            return 0;
        handles[plane] = made.handle;
        // The server makes the memory and the client opens it by id, so what is written here needs
        // no further request. The reference ends with each round, after the plane is filled.
        Ref<ShMem> const memory = ShMem::open(made.memoryId);
        checks.check(memory && memory->address(), "shared bitmap opened");
        if (!memory || !memory->address())
            return 0;
        auto* const bytes = static_cast<uint8_t*>(memory->address());
        for (uint32_t y = 0; y < imageSide; ++y) {
            for (uint32_t x = 0; x < imageSide; ++x) {
                // A set mask bit hides a pixel, the highest bit being the leftmost. Pixel 2,5 is
                // hidden: byte 5 * 4 + 2 / 8 = 20 gets 0x80 >> 2 = 0x20. Bits are only ever added,
                // so the mask counts on memory that starts as zeros.
                if (plane == 0)
                    ByteOrder::writeLe32(bytes + y * imageSide * 4 + x * 4, imagePixel(x, y));
                else if (!imageShown(x, y))
                    bytes[y * 4 + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
    }
    DisplayRequest::CreateImage request;
    request.description = DisplayRequest::rgb32Description();
    request.pixels = handles[0];
    request.mask = handles[1];
    return client.call(request);
}

// The fill comes first so that the image's hidden pixels show bColour, which the read-back check
// expects. Source and target are both 16 x 16, so nothing is scaled; the target is 120,90 to
// 135,105 inside B.
void paintB(Client& client, View const& b, uint32_t image)
{
    fill(client, b.graphic1, bWidth, bHeight, bColour);
    DisplayRequest::DrawImage request;
    request.graphic = b.graphic1;
    request.image = image;
    request.from = Rect(0, 0, imageSide - 1, imageSide - 1);
    request.to = Rect(imageX, imageY, imageX + imageSide - 1, imageY + imageSide - 1);
    client.call(request);
}

}

// The steps build on each other: each check of changes or areas assumes that the earlier ones were
// already fetched. Adding, dropping or moving a request therefore shifts what later checks see,
// and the last drawing must match expectedDrawing().
extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("gfxcheck");
    Ref<IniFile> const config = IniFile::create(String::create("display.ini"));
    Ref<String> const name = config ? config->get(String::create("service"), String::create("name")) : Ref<String>();
    checks.check(name && name->equals("/display"), "service name read");
    Ref<ChnLink> const link = name ? ChnLink::create(name, connectMs, connectMs) : Ref<ChnLink>();
    checks.check(bool(link), "connected to the graphics server");
    // Without a link no later step can run, so the failures so far are reported at once.
    if (!link)
        return checks.finish();
    Client client(link);

    DisplayRequest::ModeInfo modeRequest;
    modeRequest.mode = DisplayRequest::currentMode;
    Ref<InMsg> const answer = client.send(modeRequest);
    DisplayReply::ModeInfo mode;
    checks.check(answer && answer->code() == 1 && replied(answer, mode) && mode.width == width && mode.height == height,
                 "the server runs the host's 640 x 480 mode");

    View const a = createView(client);
    View const b = createView(client);
    checks.check(a.handle && a.graphic1 && a.graphic2 && b.handle && b.graphic1, "two views made");
    layout(client, a, aLeft, aTop, aWidth, aHeight, aInset);
    layout(client, b, bLeft, bTop, bWidth, bHeight, 0);
    // The result is dropped on purpose: it fetches what making and placing the views may have
    // reported, so the next check sees only the effect of showing A.
    changedViews(client);
    show(client, a, true);
    checks.check(changedViews(client) == 1u << a.handle, "showing A asks A alone to repaint");
    checks.check(sameRegion(repaintArea(client, a.graphic1), Rect(0, 0, aWidth - 1, aHeight - 1)),
                 "A repaints its whole shape");
    // The area is A's whole shape seen from the inset graphic: -10,-10 to 189,139. It reaches past
    // that graphic's own 180 x 130.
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
    // Pixel 5,2 lies on the shown side (5 >= 2) and is 0x00502080, from 5 * 16 = 0x50 and 2 * 16 =
    // 0x20. Its mirror 2,5 is hidden and must keep the fill.
    checks.check(graphicPixel(client, b.graphic1, imageX + 5, imageY + 2) == imagePixel(5, 2), "image pixel read back");
    checks.check(graphicPixel(client, b.graphic1, imageX + 2, imageY + 5) == bColour, "masked image pixel left alone");

    // The overlap of A and B on the screen, and in A's coordinates.
    Rect const overlap(bLeft, bTop, aLeft + aWidth - 1, aTop + aHeight - 1);
    show(client, b, false);
    checks.check(changedViews(client) == (1u << a.handle | 1u << b.handle), "hiding B changes both views");
    // The overlap is 140,100 to 239,189 on the screen, which is 100,60 to 199,149 in A.
    checks.check(
        sameRegion(repaintArea(client, a.graphic1),
                   Rect(overlap.left - aLeft, overlap.top - aTop, overlap.right - aLeft, overlap.bottom - aTop)),
        "A repaints exactly the overlap");
    paintA(client, a);

    // Brings B back on top and fetches its changes and its area, so that the checks after the
    // restack and the move see only what those two cause.
    show(client, b, true);
    changedViews(client);
    repaintArea(client, b.graphic1);
    paintB(client, b, image);
    DisplayRequest::RestackView restack;
    restack.view = b.handle;
    restack.below = a.handle;
    client.call(restack);
    checks.check(changedViews(client) == (1u << a.handle | 1u << b.handle), "lowering B below A changes both views");
    // Passing false only reads the area, so it is still pending when A moves.
    checks.check(
        sameRegion(repaintArea(client, a.graphic1, false),
                   Rect(overlap.left - aLeft, overlap.top - aTop, overlap.right - aLeft, overlap.bottom - aTop)),
        "A repaints what it gained");
    paintA(client, a);
    // The corner 239,189 belongs to both views and lies in A's 10 pixel frame, so it shows aFrame
    // only if A is now above B.
    checks.check(screenPixel(client, overlap.right, overlap.bottom) == aFrame, "A on top");

    DisplayRequest::MoveView move;
    move.view = a.handle;
    move.to = Point(aLeft + aMove, aTop);
    client.call(move);
    // A now starts at 20,40. Nothing was painted since the move, so these pixels can only come
    // from the server's own copy.
    checks.check(screenPixel(client, aLeft + aMove, aTop) == aFrame
                     && screenPixel(client, aLeft + aMove + aInset, aTop + aInset) == aContent,
                 "A's pixels moved with it");
    checks.check(changedViews(client) == (1u << a.handle | 1u << b.handle), "the move changes both views");
    // A's pixels were copied, so its area to repaint is still the last one, moved along with it.
    checks.check(
        sameRegion(repaintArea(client, a.graphic1),
                   Rect(overlap.left - aLeft, overlap.top - aTop, overlap.right - aLeft, overlap.bottom - aTop)),
        "A's area to repaint moved with it");
    // The strip is 20 wide and 90 high: left 40 + 200 - 20 - 140 = 80, right 40 + 200 - 1 - 140 =
    // 99, bottom 40 + 150 - 1 - 100 = 89.
    checks.check(
        sameRegion(repaintArea(client, b.graphic1),
                   Rect(aLeft + aWidth + aMove - bLeft, 0, aLeft + aWidth - 1 - bLeft, aTop + aHeight - 1 - bTop)),
        "B repaints exactly the strip A uncovered");
    // Repaints all of B, which fills the uncovered strip. The part under A is drawn too and must
    // not show through, or the final screen would differ.
    paintB(client, b, image);
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        *out << "gfxcheck: ok drawn\n";
    return checks.finish();
}
