/*
 * Sends raw requests through the service as a client would, and checks the answer, the reply bytes
 * and what reached the driver, the id tables or the fake kernel. Many requests open with a fixed
 * record whose fields are set by byte offset, followed by data such as points or text.
 * ServerFixture supplies the clients, and call uses the first one unless other is passed. Several
 * tests send wrong sizes, counts or handles and expect a refusal or a limited amount of work.
 */
#include "gfxserver/server/tests/support/FakeSharedMemory.h"
#include "gfxserver/server/tests/support/ServerFixture.h"

using namespace DisplayProtocol;

namespace {

class DisplayServiceTest : public ServerFixture {};

// The record holds x at offset 4, y at 8, the colour at 20 and the graphic's handle at 24.
RequestBytes setPixel(uint32_t handle, int32_t x, int32_t y, uint32_t colour)
{
    return RequestBytes().record({ { 4, uint32_t(x) }, { 8, uint32_t(y) }, { 20, colour }, { 24, handle } });
}

}

TEST_F(DisplayServiceTest, BatchesRunUntilCodeZeroOrTheFirstFailure)
{
    View const view = createView();
    placeView(view, 0, 0, 64, 48);
    RequestBytes batch;
    // A batch opens with a record of its own; then come pairs of a code and its request, up to a
    // code of 0.
    batch.record({});
    batch.word(ReqSetPixel).bytes += setPixel(view.graphic1, 1, 1, 0x111111).bytes;
    batch.word(ReqSetPixel).bytes += setPixel(view.graphic1, 2, 1, 0x222222).bytes;
    batch.word(0);
    EXPECT_EQ(call(ReqBatch, batch), 1u);
    EXPECT_EQ(driver->at(1, 1), 0x111111u);
    EXPECT_EQ(driver->at(2, 1), 0x222222u);

    RequestBytes failing;
    failing.record({});
    failing.word(ReqSetPixel).bytes += setPixel(view.graphic1, 3, 1, 0x333333).bytes;
    // Handle 99 names no graphic. What ran before it stays drawn, and what follows is not run.
    failing.word(ReqSetPixel).bytes += setPixel(99, 4, 1, 0x444444).bytes;
    failing.word(ReqSetPixel).bytes += setPixel(view.graphic1, 5, 1, 0x555555).bytes;
    failing.word(0);
    EXPECT_EQ(call(ReqBatch, failing), 0u);
    EXPECT_EQ(driver->at(3, 1), 0x333333u);
    EXPECT_EQ(driver->at(5, 1), 0u);

    // A batch inside a batch is refused.
    RequestBytes nested;
    nested.record({});
    // The inner batch is complete, with a code 0 for each level, so it is refused for being nested
    // and not for being cut short.
    nested.word(ReqBatch).record({}).word(ReqSetPixel);
    nested.bytes += setPixel(view.graphic1, 6, 1, 0x666666).bytes;
    nested.word(0).word(0);
    EXPECT_EQ(call(ReqBatch, nested), 0u);
    EXPECT_EQ(driver->at(6, 1), 0u);
}

TEST_F(DisplayServiceTest, UnknownCodesReadNothingAndAnswerZero)
{
    for (uint32_t code : { 0u, 99u, 119u, 127u, 302u, 1007u, 0xFFFFFFFFu }) {
        // Starts at a value the call must overwrite, so that 0 is a real result.
        size_t consumed = 99;
        std::string reply;
        EXPECT_EQ(call(code, RequestBytes().word(1).word(2), &reply, &consumed), 0u) << code;
        EXPECT_EQ(consumed, 0u) << code;
        EXPECT_TRUE(reply.empty()) << code;
    }
}

TEST_F(DisplayServiceTest, ShortRecordsAnswerZero)
{
    View const view = createView();
    RequestBytes cut = setPixel(view.graphic1, 1, 1, 1);
    // The fields set here end at byte 28 and survive the cut, so the requests are refused for the
    // record's length and not for a missing handle.
    cut.bytes.resize(40);
    for (uint32_t code : { 100u, 101u, 111u, 121u, 125u, 126u, 201u, 202u, 400u, 600u, 601u, 602u, 603u, 800u }) {
        EXPECT_EQ(call(code, cut), 0u) << code;
    }
}

TEST_F(DisplayServiceTest, SetPixelsTakesAtMost1024Entries)
{
    View const view = createView();
    placeView(view, 0, 0, 64, 48);
    RequestBytes request;
    request.record({ { 24, view.graphic1 }, { 64, 5000 } });
    // All points go before all colours, so capping the count also moves the place where the
    // colours are read.
    for (uint32_t i = 0; i < 5000; ++i)
        request.point(int32_t(i % 64), int32_t(i / 64 % 48));
    for (uint32_t i = 0; i < 5000; ++i)
        request.word(0x1000 + i);
    size_t consumed = 0;
    EXPECT_EQ(call(ReqSetPixels, request, nullptr, &consumed), 1u);
    // The record takes 76 bytes, and each entry 8 for its point and 4 for its colour. The rest of
    // the request is left unread.
    EXPECT_EQ(consumed, 76u + 1024u * 12u);
    // Point 1's colour is the second word after the 1024 points: point 1024's y, 16.
    EXPECT_EQ(driver->at(1, 0), 16u);
    // A request without entries still succeeds.
    EXPECT_EQ(call(ReqSetPixels, RequestBytes().record({ { 24, view.graphic1 } })), 1u);
}

TEST_F(DisplayServiceTest, PointRequestsUseOnlyThePointsSent)
{
    View const view = createView();
    placeView(view, 0, 0, 64, 48);
    RequestBytes request;
    // Claims over two billion points while two follow, so the polyline is just the line from (0,
    // 5) to (9, 5).
    request.record({ { 20, 0x777777 }, { 24, view.graphic1 }, { 64, 0x7FFFFFFF } });
    request.point(0, 5).point(9, 5);
    EXPECT_EQ(call(ReqPolyline, request), 1u);
    EXPECT_EQ(driver->at(9, 5), 0x777777u);
    EXPECT_EQ(driver->at(10, 5), 0u);
}

TEST_F(DisplayServiceTest, GraphicsAreSharedByGlobalId)
{
    View const view = createView();
    // Turns the graphic's global id into a handle that belongs to the other client.
    uint32_t const attached = call(ReqAttachGraphic, RequestBytes().record({ { 24, view.id1 } }), nullptr, nullptr,
                                   other);
    EXPECT_NE(attached, 0u);
    EXPECT_EQ(call(ReqAttachGraphic, RequestBytes().record({ { 24, 0 } })), 0u);
    EXPECT_EQ(call(ReqAttachGraphic, RequestBytes().record({ { 24, 77 } })), 0u);
    // The first client goes; the graphic keeps its id while the second holds it.
    service->removeClient(client);
    EXPECT_TRUE(graphicIds->lookup(view.id1));
    // Only the first client held this graphic, so its id went with it.
    EXPECT_FALSE(graphicIds->lookup(view.id2));
    EXPECT_EQ(call(ReqReleaseGraphic, RequestBytes().record({ { 24, attached } }), nullptr, nullptr, other), 1u);
    EXPECT_FALSE(graphicIds->lookup(view.id1));
    // The first release ended this handle, so a second one finds nothing.
    EXPECT_EQ(call(ReqReleaseGraphic, RequestBytes().record({ { 24, attached } }), nullptr, nullptr, other), 0u);
}

TEST_F(DisplayServiceTest, SharedBitmapsAreCreatedAttachedAndReleased)
{
    FakeKernel& kernel = FakeKernel::start();
    // Forgets the calls made while setting up, as the counts below are exact.
    kernel.clearCalls();
    std::string reply;
    // The answer is 0 even on success; the reply carries the memory id, global id and handle. 50
    // rows of 200 bytes make the 10000 bytes asked of the kernel.
    EXPECT_EQ(call(ReqCreateBitmap, RequestBytes().point(100, 50).word(0xF0F0).word(200), &reply), 0u);
    ASSERT_EQ(reply.size(), 12u);
    uint32_t const memory = word(reply, 0), id = word(reply, 1), handle = word(reply, 2);
    EXPECT_NE(memory, 0u);
    EXPECT_NE(id, 0u);
    EXPECT_NE(handle, 0u);
    auto created = kernel.callsOf(KernelCall::createShMem);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].in.shMemSize, 10000u);

    EXPECT_EQ(call(ReqAttachBitmap, RequestBytes().word(id), &reply, nullptr, other), 1u);
    ASSERT_EQ(reply.size(), 24u);
    EXPECT_EQ(word(reply, 0), 100u);
    EXPECT_EQ(word(reply, 1), 50u);
    EXPECT_EQ(word(reply, 2), 0xF0F0u);
    EXPECT_EQ(word(reply, 3), 200u);
    EXPECT_EQ(word(reply, 4), memory);
    // Each process that holds the bitmap, and only those, may open its memory.
    auto grants = kernel.callsOf(KernelCall::mapShMem);
    // One for the client that created the bitmap and one for the client that attached it.
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(call(ReqAttachBitmap, RequestBytes().word(id + 1), &reply), 0u);
    EXPECT_TRUE(reply.empty());

    EXPECT_EQ(call(ReqReleaseBitmap, RequestBytes().word(handle)), 0u);
    // The creator has let go, but the other client still holds the bitmap; the id lasts until its
    // last holder is gone.
    EXPECT_TRUE(bitmapIds->lookup(id));
    service->removeClient(other);
    EXPECT_FALSE(bitmapIds->lookup(id));

    // Sizes are checked in 64 bits and capped.
    for (auto const& size : { std::pair<uint32_t, uint32_t> { 0x10000, 0x10000 }, { 0, 4 }, { 4, 0 } }) {
        // 0x10000 rows of 0x10000 bytes would wrap to 0 in 32 bits; in 64 bits they are 4 GiB,
        // over the cap. The other two sizes have no width or no height. A refusal still replies
        // with 12 zero bytes.
        EXPECT_EQ(call(ReqCreateBitmap,
                       RequestBytes().point(int32_t(size.first), int32_t(size.second)).word(0).word(0x10000), &reply),
                  0u);
        EXPECT_EQ(reply, std::string(12, '\0'));
    }
}

TEST_F(DisplayServiceTest, ModeRequests)
{
    EXPECT_EQ(call(ReqModeCount, RequestBytes().record({})), 2u);
    std::string reply;
    // 0xFFFFFFFF is not an index, yet it is answered with the 64-column mode, which is the one in
    // use.
    EXPECT_EQ(call(ReqModeInfo, RequestBytes().record({ { 4, 0xFFFFFFFF } }), &reply), 1u);
    ASSERT_EQ(reply.size(), 50u);
    EXPECT_EQ(word(reply, 0), 64u);
    EXPECT_EQ(call(ReqModeInfo, RequestBytes().record({ { 4, 1 } }), &reply), 1u);
    EXPECT_EQ(word(reply, 0), 32u);
    // With two modes the last index is 1. The reply keeps its full size but is all zero.
    EXPECT_EQ(call(ReqModeInfo, RequestBytes().record({ { 4, 2 } }), &reply), 0u);
    EXPECT_EQ(reply, std::string(50, '\0'));

    EXPECT_EQ(call(ReqSetMode, RequestBytes().record({ { 4, 1 } })), 1u);
    EXPECT_EQ(display.screenMode().width, 32u);
    EXPECT_EQ(call(ReqSetMode, RequestBytes().record({ { 4, 5 } })), 0u);
    // The failed switch went back to the last mode of a driver load.
    EXPECT_EQ(display.screenMode().width, 64u);

    EXPECT_EQ(call(ReqLoadDriver, RequestBytes().record({}).text("other.drv")), 0u);
    EXPECT_EQ(display.screenMode().width, 64u);
    EXPECT_EQ(call(ReqLoadDriver, RequestBytes().record({}).text("rec.drv")), 1u);
    // Loading made a new driver, so the fixture's pointer has to follow it.
    driver = loaded();
    EXPECT_EQ(call(ReqLoadDriver, RequestBytes().record({}).word(0x10000)), 0u);
}

TEST_F(DisplayServiceTest, PointerAndOverlayRequests)
{
    driver->log.clear();
    EXPECT_EQ(call(ReqMoveCursor, RequestBytes().record({ { 4, 10 }, { 8, 20 } })), 1u);
    // Column 64 is one past the right edge: the answer is 1 as before, but the driver's log gains
    // no move.
    EXPECT_EQ(call(ReqMoveCursor, RequestBytes().record({ { 4, 64 }, { 8, 20 } })), 1u);
    EXPECT_EQ(driver->log, (std::vector<std::string> { "moveTo 10 20" }));
    // An image handle that names nothing hides the pointer.
    driver->log.clear();
    EXPECT_EQ(call(ReqCursorImage, RequestBytes().word(5).point(0, 0)), 0u);
    EXPECT_EQ(driver->log, (std::vector<std::string> { "hide" }));

    EXPECT_EQ(call(ReqOverlayRect, RequestBytes().record({ { 4, 2 }, { 8, 2 }, { 12, 5 }, { 16, 5 } })), 1u);
    EXPECT_EQ(call(ReqOverlayShow, RequestBytes().record({})), 1u);
    // The overlay turns 0 into 0xFFFFFFFF on the canvas, while a client that reads the same pixel
    // still gets the 0 beneath it.
    EXPECT_EQ(driver->at(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(call(ReqScreenPixel, RequestBytes().point(2, 2)), 0u);
    EXPECT_EQ(call(ReqOverlayHide, RequestBytes().record({})), 1u);
    EXPECT_EQ(driver->at(2, 2), 0u);
    EXPECT_EQ(call(ReqEncodeScreen, RequestBytes().record({})), 1u);

    std::string reply;
    EXPECT_EQ(call(ReqScreenImage, RequestBytes(), &reply), 0u);
    // The answer is 0 here as well; the result is the format block in the reply.
    EXPECT_EQ(reply, RequestBytes().format32().bytes);
}
