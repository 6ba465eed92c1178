/*
 * Sends drawing requests to the server as a client would and checks the answer, the reply bytes
 * and the pixels or calls that arrive at the test driver. A typical test places a view, keeps the
 * handle of its graphic, packs it into a request and looks at the screen where the view's origin
 * puts the drawing. Rectangles include both their ends, so a view 30 wide and 20 high has the
 * region (0, 0, 29, 19). The steps of a test share one canvas and one driver log, so later
 * expectations depend on what earlier steps left there.
 */
#include "gfxserver/server/tests/support/FakeSharedMemory.h"
#include "gfxserver/server/tests/support/ServerFixture.h"

#include <cstring>

using namespace DisplayProtocol;

namespace {

class DrawingRequestsTest : public ServerFixture {
protected:
    // A view at (10, 20) whose first graphic covers it; the graphic's handle.
    uint32_t placedGraphic()
    {
        // The view spans x 10 to 39 and y 20 to 39 on the screen, so a request's point (x, y)
        // lands on (10 + x, 20 + y).
        View const view = createView();
        placeView(view, 10, 20, 30, 20);
        return view.graphic1;
    }

    // Decodes the region at byte *at of a reply and moves *at past it, so that repeated calls walk
    // through a reply with several regions.
    Ref<Region> readRegion(std::string const& bytes, size_t* at)
    {
        // The reader sees only the bytes from *at on and counts its position from there, which is
        // why the position is added to *at and not assigned.
        MemoryIn in(bytes.substr(*at));
        Ref<Region> region = Region::create(in);
        *at += in.position;
        return region;
    }

    // A 2 x 2 image over a shared bitmap of the client, with pixels written; its handle.
    uint32_t image(bool withMask, bool indexed = false)
    {
        std::string reply;
        // Two pixels of 32 bits take 8 bytes a line, the last word of the request. The bitmap's
        // handle comes back in the reply, not in the answer.
        call(ReqCreateBitmap, RequestBytes().point(2, 2).word(0).word(8), &reply);
        uint32_t const pixels = word(reply, 2);
        auto* bitmap = static_cast<BitmapFace*>(service->client(client)->bitmaps().lookup(pixels).get());
        // Four different values, in the order (0, 0), (1, 0), (0, 1), (1, 1), let one screen pixel
        // tell which source pixel got there.
        uint32_t const values[4] = { 0x10, 0x20, 0x30, 0x40 };
        std::memcpy(bitmap->pixels(), values, sizeof values);
        uint32_t mask = 0;
        if (withMask) {
            // One byte a line holds two mask pixels of 1 bit. The mask is left unwritten, so
            // callers can rely on its presence but not on its contents.
            call(ReqCreateBitmap, RequestBytes().point(2, 2).word(0).word(1), &reply);
            mask = word(reply, 2);
        }
        // After the description come the pixel handle, the mask handle with 0 for none, and a
        // palette flag. Flag 1 is followed by the entry count and the entries.
        RequestBytes request;
        if (indexed)
            request.format8().word(pixels).word(mask).word(1).word(256);
        else
            request.format32().word(pixels).word(mask).word(0);
        // A grey ramp: index 0x10 becomes 0x101010.
        if (indexed)
            for (uint32_t i = 0; i < 256; ++i)
                request.word(i * 0x010101);
        return call(ReqCreateImage, request);
    }
};

}

TEST_F(DrawingRequestsTest, RegionsGoToTheScreenByTheGraphicsOrigin)
{
    uint32_t const graphic = placedGraphic();
    // A record is written as pairs of byte offset and value; the graphic's handle sits at offset
    // 24.
    EXPECT_EQ(call(ReqSetRepaintArea, RequestBytes().record({ { 24, graphic } }).region({ { 1, 2, 3, 4 } })), 1u);
    EXPECT_EQ(call(ReqSetClip, RequestBytes().record({ { 24, graphic } }).byte(1).region({ { 0, 0, 1, 1 } })), 1u);
    Ref<GfxClient> owner = service->client(client);
    auto* target = static_cast<DeviceGraphic*>(owner->graphics().lookup(graphic).get());
    // The server keeps both regions in screen coordinates: (1, 2, 3, 4) moved by (10, 20) is (11,
    // 22, 13, 24).
    EXPECT_TRUE(target->repaintArea()->equal(Region::create(Rect(11, 22, 13, 24))));
    EXPECT_TRUE(target->clientClip()->equal(Region::create(Rect(10, 20, 11, 21))));
    // The fill asks for the whole graphic, but the client clip ends at screen x 11, so colour 5
    // reaches (11, 21) and not (12, 21).
    EXPECT_EQ(call(ReqFillRect, RequestBytes().record({ { 12, 29 }, { 16, 19 }, { 20, 5 }, { 24, graphic } })), 1u);
    EXPECT_EQ(driver->at(11, 21), 5u);
    EXPECT_EQ(driver->at(12, 21), 0u);

    std::string reply;
    EXPECT_EQ(call(ReqGraphicRegions, RequestBytes().record({ { 24, graphic } }), &reply), 1u);
    size_t at = 0;
    // The reply moves the regions back by the origin and gives the graphic's own region first,
    // then the repaint area.
    EXPECT_TRUE(readRegion(reply, &at)->equal(Region::create(Rect(0, 0, 29, 19))));
    EXPECT_TRUE(readRegion(reply, &at)->equal(Region::create(Rect(1, 2, 3, 4))));
    // What follows the two regions must be exactly the 32-bit description and a zero byte, so an
    // extra or missing field shows up here.
    std::string const description = RequestBytes().format32().bytes;
    EXPECT_EQ(reply.substr(at), description + std::string(1, '\0'));

    // Flag 0: no client clip.
    EXPECT_EQ(call(ReqSetClip, RequestBytes().record({ { 24, graphic } }).byte(0)), 1u);
    EXPECT_TRUE(target->clientClip()->isEmpty());
}

// Taking the repaint area answers it in the graphic's coordinates and leaves none:
// a mark made after the answer waits for the next take.
TEST_F(DrawingRequestsTest, TakingTheRepaintAreaReadsAndClearsIt)
{
    uint32_t const graphic = placedGraphic();
    std::string reply;
    // Placing the view has already marked its whole area, so the first take returns the full
    // region and the second an empty one.
    EXPECT_EQ(call(ReqTakeRepaintArea, RequestBytes().record({ { 24, graphic } }), &reply), 1u);
    size_t at = 0;
    EXPECT_TRUE(readRegion(reply, &at)->equal(Region::create(Rect(0, 0, 29, 19))));
    EXPECT_EQ(at, reply.size());
    EXPECT_EQ(call(ReqTakeRepaintArea, RequestBytes().record({ { 24, graphic } }), &reply), 1u);
    at = 0;
    EXPECT_TRUE(readRegion(reply, &at)->isEmpty());
    // The mark is made in screen coordinates; less the origin (10, 20) it is answered as (2, 2, 3,
    // 3).
    desktop->at(0)->markChanged(Region::create(Rect(12, 22, 13, 23)));
    EXPECT_EQ(call(ReqTakeRepaintArea, RequestBytes().record({ { 24, graphic } }), &reply), 1u);
    at = 0;
    EXPECT_TRUE(readRegion(reply, &at)->equal(Region::create(Rect(2, 2, 3, 3))));
}

TEST_F(DrawingRequestsTest, MissingGraphicsDrawNothing)
{
    placedGraphic();
    for (uint32_t code : { 100u, 101u, 113u, 114u, 118u, 120u, 124u, 125u, 128u, 129u }) {
        std::string reply;
        // Handle 9 names no graphic, and colour 3 appears nowhere else in this test, so a single 3
        // on the canvas would give away a request that drew anyway.
        EXPECT_EQ(call(code, RequestBytes().record({ { 24, 9 }, { 20, 3 } }).region({ { 0, 0, 5, 5 } }), &reply), 0u)
            << code;
        EXPECT_TRUE(reply.empty());
    }
    EXPECT_EQ(std::count(driver->canvas.begin(), driver->canvas.end(), 3u), 0);
}

TEST_F(DrawingRequestsTest, EachRequestReachesItsOperation)
{
    uint32_t const graphic = placedGraphic();
    // Builds a record of 19 words from pairs of byte offset and value: offset 68 goes to word 17.
    // Fields not named stay 0. Offsets must be multiples of 4 below 76. Regions, points and
    // rectangles that a request takes besides are appended by the caller.
    auto rec = [&](uint32_t colour, std::initializer_list<std::pair<uint32_t, uint32_t>> more) {
        RequestBytes request;
        std::vector<std::pair<uint32_t, uint32_t>> fields(more);
        fields.push_back({ 20, colour });
        fields.push_back({ 24, graphic });
        uint32_t words[19] = {};
        for (auto const& f : fields)
            words[f.first / 4] = f.second;
        for (uint32_t w : words)
            request.word(w);
        return request;
    };
    EXPECT_EQ(call(ReqSetPixel, rec(1, { { 4, 0 }, { 8, 0 } })), 1u);
    EXPECT_EQ(driver->at(10, 20), 1u);
    EXPECT_EQ(call(ReqGetPixel, rec(0, { { 4, 0 }, { 8, 0 } })), 1u);
    // The line from (0, 1) to (3, 1) includes its end point, screen (13, 21).
    EXPECT_EQ(call(ReqLine, rec(2, { { 4, 0 }, { 8, 1 }, { 12, 3 }, { 16, 1 } })), 1u);
    EXPECT_EQ(driver->at(13, 21), 2u);
    // The frame from (0, 3) to (2, 5) is one pixel thick: its corner is drawn, its centre (1, 4)
    // stays 0.
    EXPECT_EQ(call(ReqFrameRect, rec(3, { { 4, 0 }, { 8, 3 }, { 12, 2 }, { 16, 5 } })), 1u);
    EXPECT_EQ(driver->at(12, 25), 3u);
    EXPECT_EQ(driver->at(11, 24), 0u);
    // The colour serves as the mask of the inversion. The pixel still holds 3 from the frame's
    // corner, and 3 ^ 0xF is 0xC, so this step needs the one before.
    EXPECT_EQ(call(ReqInvertRect, rec(0xF, { { 4, 0 }, { 8, 3 }, { 12, 0 }, { 16, 3 } })), 1u);
    EXPECT_EQ(driver->at(10, 23), 0xCu);
    // Offsets 32 and 36 give the size of the rounding. It cuts off the corner pixel (20, 10),
    // while (21, 11) is already inside.
    EXPECT_EQ(call(ReqFillRoundRect, rec(4, { { 4, 20 }, { 8, 10 }, { 12, 25 }, { 16, 15 }, { 32, 4 }, { 36, 4 } })),
              1u);
    EXPECT_EQ(driver->at(30, 30), 0u);
    EXPECT_EQ(driver->at(31, 31), 4u);
    // The pattern byte 0xF0 has its four high bits set, which colours x 0 to 3 of the row; x 4,
    // screen (14, 28), is left at 0.
    EXPECT_EQ(call(ReqPatternFill, rec(5, { { 4, 0 }, { 8, 8 }, { 12, 7 }, { 16, 8 }, { 68, 0x000000F0 } })), 1u);
    EXPECT_EQ(driver->at(10, 28), 5u);
    EXPECT_EQ(driver->at(14, 28), 0u);
    EXPECT_EQ(call(ReqFillRegion, rec(6, {}).region({ { 20, 0, 21, 1 } })), 1u);
    EXPECT_EQ(driver->at(31, 21), 6u);
    // Offset 64 holds the number of points that follow the record.
    EXPECT_EQ(call(ReqFillPolygon, rec(7, { { 64, 3 } }).point(0, 10).point(4, 10).point(0, 14)), 1u);
    EXPECT_EQ(driver->at(10, 30), 7u);
    // Pixel (0, 0) is still 1 from the first step and is copied to (5, 5). Pixel (1, 0) brings its
    // 0 to (6, 5), which the region copy then turns into 1.
    EXPECT_EQ(call(ReqCopyRect, rec(0, {}).rect(0, 0, 1, 0).point(5, 5)), 1u);
    EXPECT_EQ(driver->at(15, 25), 1u);
    EXPECT_EQ(call(ReqCopyRegion, rec(0, {}).region({ { 0, 0, 0, 0 } }).point(6, 5)), 1u);
    EXPECT_EQ(driver->at(16, 25), 1u);
    EXPECT_EQ(call(ReqSkipRegion, rec(0, {}).region({ { 0, 0, 29, 19 } })), 1u);
    // This request names no graphic and takes a screen position; (10, 20) is the graphic's (0, 0).
    EXPECT_EQ(call(ReqScreenPixel, RequestBytes().point(10, 20)), 1u);
}

TEST_F(DrawingRequestsTest, ImagesAreConvertedAndDrawn)
{
    uint32_t const graphic = placedGraphic();
    uint32_t const plain = image(false);
    ASSERT_NE(plain, 0u);
    // The source rectangle comes before the destination. The last source pixel, 0x40, falls on (1,
    // 1) of the graphic.
    EXPECT_EQ(call(ReqDrawImage, RequestBytes().word(graphic).word(plain).rect(0, 0, 1, 1).rect(0, 0, 1, 1)), 1u);
    EXPECT_EQ(driver->at(11, 21), 0x40u);
    // An unknown image and an unknown graphic both make the answer 0.
    EXPECT_EQ(call(ReqDrawImage, RequestBytes().word(graphic).word(plain + 1).rect(0, 0, 1, 1).rect(0, 0, 1, 1)), 0u);
    EXPECT_EQ(call(ReqDrawImage, RequestBytes().word(graphic + 5).word(plain).rect(0, 0, 1, 1).rect(0, 0, 1, 1)), 0u);
    // Keyed: the pixel equal to the key is left.
    EXPECT_EQ(
        call(ReqCombineImage,
             RequestBytes().word(graphic).word(plain).byte(1).word(0x10).word(0).rect(0, 0, 1, 1).rect(4, 0, 5, 1)),
        1u);
    EXPECT_EQ(driver->at(14, 20), 0u);
    EXPECT_EQ(driver->at(15, 20), 0x20u);
    // The results are those of an exclusive or with what the keyed step left: 0x10 with 0 gives
    // 0x10, 0x20 with 0x20 gives 0.
    EXPECT_EQ(call(ReqCombineImage,
                   RequestBytes().word(graphic).word(plain).byte(0).word(1).word(0).rect(0, 0, 1, 1).rect(4, 0, 5, 1)),
              1u);
    EXPECT_EQ(driver->at(14, 20), 0x10u);
    EXPECT_EQ(driver->at(15, 20), 0u);

    // An indexed image goes through its palette into the screen's format.
    uint32_t const grey = image(false, true);
    ASSERT_NE(grey, 0u);
    // Read as 8-bit pixels, the shared bitmap starts with the byte 0x10, whose palette entry is
    // 0x101010.
    EXPECT_EQ(call(ReqDrawImage, RequestBytes().word(graphic).word(grey).rect(0, 0, 1, 1).rect(8, 0, 9, 1)), 1u);
    EXPECT_EQ(driver->at(18, 20), 0x101010u);

    // The pointer takes an image only with a mask.
    driver->log.clear();
    call(ReqCursorImage, RequestBytes().word(plain).point(1, 1));
    // The old pointer is hidden even though no new one takes its place.
    EXPECT_EQ(driver->log, (std::vector<std::string> { "hide" }));
    uint32_t const masked = image(true);
    driver->log.clear();
    call(ReqCursorImage, RequestBytes().word(masked).point(1, 1));
    EXPECT_EQ(driver->log, (std::vector<std::string> { "hide", "setShape 2x2 hot 1 1", "show" }));
    EXPECT_EQ(call(ReqReleaseImage, RequestBytes().word(masked)), 0u);
}

TEST_F(DrawingRequestsTest, ImagePlanesMustFitTheirBitmaps)
{
    std::string reply;
    call(ReqCreateBitmap, RequestBytes().point(4, 2).word(0).word(8), &reply);
    uint32_t const narrow = word(reply, 2);
    // 4 pixels of 32 bits need 16 bytes a line; the bitmap has 8.
    uint32_t const handle = call(ReqCreateImage, RequestBytes().format32().word(narrow).word(0).word(0));
    ASSERT_NE(handle, 0u);
    auto* made = static_cast<Image*>(service->client(client)->images().lookup(handle).get());
    // A bitmap too small for the format does not stop the image from being made; the image just
    // has no pixel plane.
    EXPECT_FALSE(made->pixelPlane());
    // A description with an unknown pixel size or a cut palette makes no image.
    RequestBytes odd = RequestBytes().format32();
    // The byte is changed before the handles are appended, while the request holds nothing but the
    // description.
    odd.bytes[5] = 12;
    EXPECT_EQ(call(ReqCreateImage, odd.word(narrow).word(0).word(0)), 0u);
    // A colour field reaching past the pixel.
    RequestBytes wide = RequestBytes().format32();
    wide.bytes[11] = 30;
    EXPECT_EQ(call(ReqCreateImage, wide.word(narrow).word(0).word(0)), 0u);
    // The count announces 300 palette entries and none follow.
    EXPECT_EQ(call(ReqCreateImage, RequestBytes().format8().word(narrow).word(0).word(1).word(300)), 0u);
}
