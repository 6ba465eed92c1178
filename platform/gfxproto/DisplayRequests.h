#pragma once

#include "platform/gfxproto/DisplayCodes.h"
#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Point.h"
#include "platform/osgeometry/Rect.h"
#include "platform/osgeometry/Region.h"
#include "runtime/ByteOrder.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The requests of the graphics server's channel, one typed record each. A
// record's `wire` lists its fields in their order on the wire; the encoder and
// the decoder of DisplayWire.h both walk it, so client and server read one
// declaration. Field kinds (W is the encoder or the decoder):
//   record()                the 76-byte record of 19 words that most requests carry first
//   slot(offset, word)      one word of that record by its byte offset; the others go
//                           out as 0 and are not read
//   word, flag, bytes       u32 words (little-endian), single bytes, raw bytes
//   point, rect, dim        the osgeometry stream forms
//   region                  a region that must decode; droppedRegion: read and dropped
//   name                    a String (u32 length, bytes) of at most maxNameLength bytes
//   limit(count, most)      the decoder cuts a count to most
//   atMost(count, most)     the decoder refuses a count above most
//   points, words           exactly count entries
//   carriedPoints           up to the list's count, as many as the data carries
// The decoder checks every length and count before it reads or allocates.
namespace DisplayRequest {

using DisplayProtocol::Code;

// Byte offsets of the record's named words.
namespace Slot {
enum : uint32_t {
    x = 4, // or left; the mode number of mode requests
    y = 8, // or top
    right = 12, // inclusive
    bottom = 16, // inclusive
    colour = 20,
    handle = 24, // the graphic's handle, or its global id
    width = 32,
    height = 36,
    count = 64,
    first = 68,
    second = 72,
};
}

constexpr uint32_t recordBytes = 76;
// Most points one polyline or polygon takes.
constexpr uint32_t maxPolyPoints = 0x1000;
// Points and colours one ReqSetPixels takes.
constexpr uint32_t pixelBatch = 1024;
// Longest driver file name.
constexpr uint32_t maxNameLength = 255;
// An image description's pixel format block (see ModeInfo::pixelFormat).
constexpr uint32_t imageFormatBytes = 33;
constexpr uint32_t maxPaletteColours = 256;

template <class W> bool rectSlots(W& w, Rect& rect)
{
    return w.slot(Slot::x, rect.left) && w.slot(Slot::y, rect.top) && w.slot(Slot::right, rect.right)
        && w.slot(Slot::bottom, rect.bottom);
}

template <class W> bool pointSlots(W& w, Point& point)
{
    return w.slot(Slot::x, point.x) && w.slot(Slot::y, point.y);
}

// Points the decoder allocates for a request (freed with the request).
class PointList {
public:
    PointList() = default;
    PointList(PointList const&) = delete;
    PointList& operator=(PointList const&) = delete;
    ~PointList();

    // Room for capacity points (count is left as it is); false when none can be had.
    bool allocate(uint32_t capacity);

    Point* items = nullptr;
    uint32_t count = 0;
};

// Requests on a graphic of the client.

struct SetPixel {
    static constexpr Code code = DisplayProtocol::ReqSetPixel;
    uint32_t graphic = 0;
    Point at;
    uint32_t colour = 0;
    template <class W> bool wire(W& w)
    {
        return w.record() && w.slot(Slot::handle, graphic) && pointSlots(w, at) && w.slot(Slot::colour, colour);
    }
};

struct GetPixel {
    static constexpr Code code = DisplayProtocol::ReqGetPixel;
    uint32_t graphic = 0;
    Point at;
    template <class W> bool wire(W& w) { return w.record() && w.slot(Slot::handle, graphic) && pointSlots(w, at); }
};

// A rectangle and a colour: fill, frame, invert, invert the frame.
template <Code C> struct RectRequest {
    static constexpr Code code = C;
    uint32_t graphic = 0;
    Rect rect;
    uint32_t colour = 0;
    template <class W> bool wire(W& w)
    {
        return w.record() && w.slot(Slot::handle, graphic) && rectSlots(w, rect) && w.slot(Slot::colour, colour);
    }
};
using FillRect = RectRequest<DisplayProtocol::ReqFillRect>;
using FrameRect = RectRequest<DisplayProtocol::ReqFrameRect>;
using InvertRect = RectRequest<DisplayProtocol::ReqInvertRect>;
using InvertFrame = RectRequest<DisplayProtocol::ReqInvertFrame>;

// A rectangle filled with an 8 x 8 pattern: rows 0 to 3 in low, 4 to 7 in high.
template <Code C> struct PatternRequest {
    static constexpr Code code = C;
    uint32_t graphic = 0;
    Rect rect;
    uint32_t colour = 0;
    uint32_t low = 0;
    uint32_t high = 0;
    template <class W> bool wire(W& w)
    {
        return w.record() && w.slot(Slot::handle, graphic) && rectSlots(w, rect) && w.slot(Slot::colour, colour)
            && w.slot(Slot::first, low) && w.slot(Slot::second, high);
    }
};
using PatternFill = PatternRequest<DisplayProtocol::ReqPatternFill>;
using ClearPatternFill = PatternRequest<DisplayProtocol::ReqClearPatternFill>;
using PatternInvert = PatternRequest<DisplayProtocol::ReqPatternInvert>;
using ScreenPatternFill = PatternRequest<DisplayProtocol::ReqScreenPatternFill>;
using ScreenClearPatternFill = PatternRequest<DisplayProtocol::ReqScreenClearPatternFill>;

template <Code C> struct RoundRectRequest {
    static constexpr Code code = C;
    uint32_t graphic = 0;
    Rect rect;
    Dim corner;
    uint32_t colour = 0;
    template <class W> bool wire(W& w)
    {
        return w.record() && w.slot(Slot::handle, graphic) && rectSlots(w, rect) && w.slot(Slot::colour, colour)
            && w.slot(Slot::width, corner.width) && w.slot(Slot::height, corner.height);
    }
};
using FrameRoundRect = RoundRectRequest<DisplayProtocol::ReqFrameRoundRect>;
using FillRoundRect = RoundRectRequest<DisplayProtocol::ReqFillRoundRect>;

// The points the message carries, up to the record's count (cut to maxPolyPoints).
template <Code C> struct PolyRequest {
    static constexpr Code code = C;
    uint32_t graphic = 0;
    uint32_t colour = 0;
    PointList points;
    template <class W> bool wire(W& w)
    {
        return w.record() && w.slot(Slot::handle, graphic) && w.slot(Slot::colour, colour)
            && w.slot(Slot::count, points.count) && w.limit(points.count, maxPolyPoints) && w.carriedPoints(points);
    }
};
using Polyline = PolyRequest<DisplayProtocol::ReqPolyline>;
using FillPolygon = PolyRequest<DisplayProtocol::ReqFillPolygon>;

struct Line {
    static constexpr Code code = DisplayProtocol::ReqLine;
    uint32_t graphic = 0;
    Point from;
    Point to;
    uint32_t colour = 0;
    template <class W> bool wire(W& w)
    {
        return w.record() && w.slot(Slot::handle, graphic) && pointSlots(w, from) && w.slot(Slot::right, to.x)
            && w.slot(Slot::bottom, to.y) && w.slot(Slot::colour, colour);
    }
};

struct SkipRegion {
    static constexpr Code code = DisplayProtocol::ReqSkipRegion;
    uint32_t graphic = 0;
    Ref<Region> region;
    template <class W> bool wire(W& w)
    {
        return w.record() && w.slot(Slot::handle, graphic) && w.droppedRegion(region);
    }
};

struct CopyRect {
    static constexpr Code code = DisplayProtocol::ReqCopyRect;
    uint32_t graphic = 0;
    Rect from;
    Point to;
    template <class W> bool wire(W& w)
    {
        return w.record() && w.slot(Slot::handle, graphic) && w.rect(from) && w.point(to);
    }
};

struct CopyRegion {
    static constexpr Code code = DisplayProtocol::ReqCopyRegion;
    uint32_t graphic = 0;
    Ref<Region> region;
    Point to;
    template <class W> bool wire(W& w)
    {
        return w.record() && w.slot(Slot::handle, graphic) && w.region(region) && w.point(to);
    }
};

// In the graphic's coordinates.
struct SetRepaintArea {
    static constexpr Code code = DisplayProtocol::ReqSetRepaintArea;
    uint32_t graphic = 0;
    Ref<Region> area;
    template <class W> bool wire(W& w) { return w.record() && w.slot(Slot::handle, graphic) && w.region(area); }
};

// A graphic and nothing more: its regions, its repaint area taken, its release.
template <Code C> struct GraphicRequest {
    static constexpr Code code = C;
    uint32_t graphic = 0;
    template <class W> bool wire(W& w) { return w.record() && w.slot(Slot::handle, graphic); }
};
using GraphicRegions = GraphicRequest<DisplayProtocol::ReqGraphicRegions>;
using TakeRepaintArea = GraphicRequest<DisplayProtocol::ReqTakeRepaintArea>;
using ReleaseGraphic = GraphicRequest<DisplayProtocol::ReqReleaseGraphic>;

struct AttachGraphic {
    static constexpr Code code = DisplayProtocol::ReqAttachGraphic;
    uint32_t globalId = 0;
    template <class W> bool wire(W& w) { return w.record() && w.slot(Slot::handle, globalId); }
};

// Point i gets colour i.
struct SetPixels {
    static constexpr Code code = DisplayProtocol::ReqSetPixels;
    uint32_t graphic = 0;
    uint32_t count = 0;
    Point points[pixelBatch];
    uint32_t colours[pixelBatch] = {};
    template <class W> bool wire(W& w)
    {
        return w.record() && w.slot(Slot::handle, graphic) && w.slot(Slot::count, count) && w.limit(count, pixelBatch)
            && w.points(points, count) && w.words(colours, count);
    }
};

struct DrawImage {
    static constexpr Code code = DisplayProtocol::ReqDrawImage;
    uint32_t graphic = 0;
    uint32_t image = 0;
    Rect from;
    Rect to;
    template <class W> bool wire(W& w) { return w.word(graphic) && w.word(image) && w.rect(from) && w.rect(to); }
};

// Keyed (flag non-zero): first is the key, second the operation; else first is the operation.
struct CombineImage {
    static constexpr Code code = DisplayProtocol::ReqCombineImage;
    uint32_t graphic = 0;
    uint32_t image = 0;
    uint8_t keyed = 0;
    uint32_t first = 0;
    uint32_t second = 0;
    Rect from;
    Rect to;
    template <class W> bool wire(W& w)
    {
        return w.word(graphic) && w.word(image) && w.flag(keyed) && w.word(first) && w.word(second) && w.rect(from)
            && w.rect(to);
    }
};

// With the flag 0 the client's clip is lifted and no region follows.
struct SetClip {
    static constexpr Code code = DisplayProtocol::ReqSetClip;
    uint32_t graphic = 0;
    uint8_t hasRegion = 0;
    Ref<Region> region;
    template <class W> bool wire(W& w)
    {
        return w.record() && w.slot(Slot::handle, graphic) && w.flag(hasRegion) && (hasRegion == 0 || w.region(region));
    }
};

struct FillRegion {
    static constexpr Code code = DisplayProtocol::ReqFillRegion;
    uint32_t graphic = 0;
    uint32_t colour = 0;
    Ref<Region> region;
    template <class W> bool wire(W& w)
    {
        return w.record() && w.slot(Slot::handle, graphic) && w.slot(Slot::colour, colour) && w.region(region);
    }
};

// The record, ignored; the sub-requests that follow (each a code word and its
// request, code 0 ending the list) are read by the server as it runs them.
struct Batch {
    static constexpr Code code = DisplayProtocol::ReqBatch;
    template <class W> bool wire(W& w) { return w.record(); }
};

// Shared bitmaps and images.

struct CreateBitmap {
    static constexpr Code code = DisplayProtocol::ReqCreateBitmap;
    Dim size;
    uint32_t format = 0;
    uint32_t bytesPerLine = 0;
    template <class W> bool wire(W& w) { return w.dim(size) && w.word(format) && w.word(bytesPerLine); }
};

// One handle or global id and nothing more.
template <Code C> struct HandleRequest {
    static constexpr Code code = C;
    uint32_t handle = 0;
    template <class W> bool wire(W& w) { return w.word(handle); }
};
using ReleaseBitmap = HandleRequest<DisplayProtocol::ReqReleaseBitmap>;
using AttachBitmap = HandleRequest<DisplayProtocol::ReqAttachBitmap>;
using ReleaseImage = HandleRequest<DisplayProtocol::ReqReleaseImage>;
using ReleaseView = HandleRequest<DisplayProtocol::ReqReleaseView>;

// An image's description: its pixel format block and the colour-manager selector.
struct ImageDescription {
    uint8_t format[imageFormatBytes] = {};
    uint32_t selector = 0;
};

// The direct 32-bit format of 0x00RRGGBB words that clients draw their images in.
inline ImageDescription rgb32Description()
{
    ImageDescription description;
    uint8_t* const format = description.format;
    // Bits per pixel, then each channel's position and size, then the channel masks.
    format[5] = 32;
    format[11] = 16, format[12] = 8, format[13] = 8, format[14] = 8, format[15] = 0, format[16] = 8;
    ByteOrder::writeLe32(format + 21, 0xFF0000);
    ByteOrder::writeLe32(format + 25, 0xFF00);
    ByteOrder::writeLe32(format + 29, 0xFF);
    description.selector = 4;
    return description;
}

template <class W> bool descriptionFields(W& w, ImageDescription& description)
{
    return w.bytes(description.format, imageFormatBytes) && w.word(description.selector);
}

struct CreateImage {
    static constexpr Code code = DisplayProtocol::ReqCreateImage;
    ImageDescription description;
    uint32_t pixels = 0; // bitmap handles; 0 for none
    uint32_t mask = 0;
    uint32_t hasPalette = 0;
    uint32_t paletteCount = 0;
    uint32_t palette[maxPaletteColours] = {}; // 0x00RRGGBB
    template <class W> bool wire(W& w)
    {
        return descriptionFields(w, description) && w.word(pixels) && w.word(mask) && w.word(hasPalette)
            && (hasPalette == 0
                || (w.word(paletteCount) && w.atMost(paletteCount, maxPaletteColours)
                    && w.words(palette, paletteCount)));
    }
};

// The screen: pointer, overlay, modes, drivers.

struct MoveCursor {
    static constexpr Code code = DisplayProtocol::ReqMoveCursor;
    Point at;
    template <class W> bool wire(W& w) { return w.record() && pointSlots(w, at); }
};

// Image handle 0 (or one without a mask) hides the pointer.
struct CursorImage {
    static constexpr Code code = DisplayProtocol::ReqCursorImage;
    uint32_t image = 0;
    Point hotSpot;
    template <class W> bool wire(W& w) { return w.word(image) && w.point(hotSpot); }
};

// No data at all.
template <Code C> struct EmptyRequest {
    static constexpr Code code = C;
    template <class W> bool wire(W&) { return true; }
};
using ScreenImage = EmptyRequest<DisplayProtocol::ReqScreenImage>;
using CreateView = EmptyRequest<DisplayProtocol::ReqCreateView>;
using ChangedViews = EmptyRequest<DisplayProtocol::ReqChangedViews>;

// The record and nothing of it used.
template <Code C> struct RecordRequest {
    static constexpr Code code = C;
    template <class W> bool wire(W& w) { return w.record(); }
};
using OverlayShow = RecordRequest<DisplayProtocol::ReqOverlayShow>;
using OverlayHide = RecordRequest<DisplayProtocol::ReqOverlayHide>;
using ModeCount = RecordRequest<DisplayProtocol::ReqModeCount>;
using EncodeScreen = RecordRequest<DisplayProtocol::ReqEncodeScreen>;

struct OverlayRect {
    static constexpr Code code = DisplayProtocol::ReqOverlayRect;
    Rect rect;
    template <class W> bool wire(W& w) { return w.record() && rectSlots(w, rect); }
};

// The mode number; for ReqModeInfo 0xFFFFFFFF is the current mode.
template <Code C> struct ModeRequest {
    static constexpr Code code = C;
    uint32_t mode = 0;
    template <class W> bool wire(W& w) { return w.record() && w.slot(Slot::x, mode); }
};
using ModeInfo = ModeRequest<DisplayProtocol::ReqModeInfo>;
using SetMode = ModeRequest<DisplayProtocol::ReqSetMode>;
constexpr uint32_t currentMode = 0xFFFFFFFF;

struct LoadDriver {
    static constexpr Code code = DisplayProtocol::ReqLoadDriver;
    Ref<String> name;
    template <class W> bool wire(W& w) { return w.record() && w.name(name); }
};

struct ScreenPixel {
    static constexpr Code code = DisplayProtocol::ReqScreenPixel;
    Point at;
    template <class W> bool wire(W& w) { return w.point(at); }
};

// Views.

struct MoveView {
    static constexpr Code code = DisplayProtocol::ReqMoveView;
    uint32_t view = 0;
    Point to;
    template <class W> bool wire(W& w) { return w.word(view) && w.point(to); }
};

// The view's position and shape, then each graphic's offset in the view and shape.
struct ViewRegions {
    static constexpr Code code = DisplayProtocol::ReqViewRegions;
    static constexpr uint32_t parts = 3;
    uint32_t view = 0;
    Point positions[parts];
    Ref<Region> shapes[parts];
    template <class W> bool wire(W& w)
    {
        if (!w.word(view))
            return false;
        for (uint32_t i = 0; i < parts; ++i) {
            if (!w.point(positions[i]) || !w.region(shapes[i]))
                return false;
        }
        return true;
    }
};

// Directly below the other view; on top when it names none.
struct RestackView {
    static constexpr Code code = DisplayProtocol::ReqRestackView;
    uint32_t view = 0;
    uint32_t below = 0;
    template <class W> bool wire(W& w) { return w.word(view) && w.word(below); }
};

struct ShowView {
    static constexpr Code code = DisplayProtocol::ReqShowView;
    uint32_t view = 0;
    uint8_t shown = 0;
    template <class W> bool wire(W& w) { return w.word(view) && w.flag(shown); }
};

}

// Every request of the protocol, once: X(Type) for each record above.
#define KORVANE_DISPLAY_REQUESTS(X)                                                                                    \
    X(SetPixel)                                                                                                        \
    X(FillRect)                                                                                                        \
    X(InvertRect)                                                                                                      \
    X(InvertFrame)                                                                                                     \
    X(PatternFill)                                                                                                     \
    X(ClearPatternFill)                                                                                                \
    X(PatternInvert)                                                                                                   \
    X(ScreenPatternFill)                                                                                               \
    X(ScreenClearPatternFill)                                                                                          \
    X(FrameRoundRect)                                                                                                  \
    X(FillRoundRect)                                                                                                   \
    X(Polyline)                                                                                                        \
    X(FillPolygon)                                                                                                     \
    X(FrameRect)                                                                                                       \
    X(Line)                                                                                                            \
    X(SkipRegion)                                                                                                      \
    X(CopyRect)                                                                                                        \
    X(CopyRegion)                                                                                                      \
    X(SetRepaintArea)                                                                                                  \
    X(GraphicRegions)                                                                                                  \
    X(SetPixels)                                                                                                       \
    X(DrawImage)                                                                                                       \
    X(CombineImage)                                                                                                    \
    X(SetClip)                                                                                                         \
    X(GetPixel)                                                                                                        \
    X(Batch)                                                                                                           \
    X(FillRegion)                                                                                                      \
    X(TakeRepaintArea)                                                                                                 \
    X(ReleaseGraphic)                                                                                                  \
    X(AttachGraphic)                                                                                                   \
    X(CreateBitmap)                                                                                                    \
    X(ReleaseBitmap)                                                                                                   \
    X(AttachBitmap)                                                                                                    \
    X(MoveCursor)                                                                                                      \
    X(CursorImage)                                                                                                     \
    X(ScreenImage)                                                                                                     \
    X(OverlayShow)                                                                                                     \
    X(OverlayHide)                                                                                                     \
    X(OverlayRect)                                                                                                     \
    X(ModeCount)                                                                                                       \
    X(ModeInfo)                                                                                                        \
    X(SetMode)                                                                                                         \
    X(LoadDriver)                                                                                                      \
    X(EncodeScreen)                                                                                                    \
    X(CreateImage)                                                                                                     \
    X(ReleaseImage)                                                                                                    \
    X(CreateView)                                                                                                      \
    X(ReleaseView)                                                                                                     \
    X(MoveView)                                                                                                        \
    X(ViewRegions)                                                                                                     \
    X(RestackView)                                                                                                     \
    X(ShowView)                                                                                                        \
    X(ChangedViews)                                                                                                    \
    X(ScreenPixel)
