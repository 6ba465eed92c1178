#include "platform/gfxproto/DisplayWire.h"

#include "platform/gfxproto/tests/support/RequestBytes.h"
#include "platform/osgeometry/tests/support/MemoryStreams.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace DisplayRequest;

namespace {

class DisplayWireTest : public testing::Test {
protected:
    void SetUp() override { FakeKernel::start().setRecording(false); }
};

template <class R> std::string encoded(R& request)
{
    MemoryOut out;
    EXPECT_TRUE(DisplayWire::encode(request, out));
    return out.bytes;
}

// Decodes the bytes; the bytes read come back in consumed.
template <class R> bool decoded(std::string const& bytes, R& request, size_t* consumed = nullptr)
{
    MemoryIn in(bytes);
    bool const ok = DisplayWire::decode(in, request);
    if (consumed)
        *consumed = in.position;
    return ok;
}

// Every strict prefix of a whole request fails to decode.
template <class R> void everyPrefixFails(std::string const& whole)
{
    for (size_t length = 0; length < whole.size(); ++length) {
        R request;
        EXPECT_FALSE(decoded(whole.substr(0, length), request)) << length << " of " << whole.size();
    }
}

}

TEST_F(DisplayWireTest, RecordRequestsPutTheirFieldsAtTheirOffsets)
{
    FillRect fill;
    fill.graphic = 7, fill.rect = Rect(1, 2, 3, 4), fill.colour = 0xABCDEF;
    EXPECT_EQ(encoded(fill),
              RequestBytes().record({ { 4, 1 }, { 8, 2 }, { 12, 3 }, { 16, 4 }, { 20, 0xABCDEF }, { 24, 7 } }).bytes);

    PatternFill pattern;
    pattern.graphic = 2, pattern.rect = Rect(0, 0, 7, 7), pattern.colour = 5, pattern.low = 0xF0, pattern.high = 0x0F;
    std::string const patternBytes
        = RequestBytes().record({ { 12, 7 }, { 16, 7 }, { 20, 5 }, { 24, 2 }, { 68, 0xF0 }, { 72, 0x0F } }).bytes;
    EXPECT_EQ(encoded(pattern), patternBytes);
    PatternFill back;
    ASSERT_TRUE(decoded(patternBytes, back));
    EXPECT_EQ(back.high, 0x0Fu);
    EXPECT_EQ(back.rect.right, 7);

    FrameRoundRect round;
    round.rect = Rect(0, 0, 0, 0);
    round.corner = Dim(4, 5);
    EXPECT_EQ(encoded(round), RequestBytes().record({ { 32, 4 }, { 36, 5 } }).bytes);

    Line line;
    line.graphic = 3, line.from = Point(1, 2), line.to = Point(-3, 4), line.colour = 9;
    EXPECT_EQ(
        encoded(line),
        RequestBytes().record({ { 4, 1 }, { 8, 2 }, { 12, uint32_t(-3) }, { 16, 4 }, { 20, 9 }, { 24, 3 } }).bytes);

    ModeInfo mode;
    mode.mode = currentMode;
    EXPECT_EQ(encoded(mode), RequestBytes().record({ { 4, 0xFFFFFFFF } }).bytes);
}

TEST_F(DisplayWireTest, FurtherDataFollowsTheRecordInOrder)
{
    SetClip clip;
    clip.graphic = 4, clip.hasRegion = 1, clip.region = Region::create(Rect(0, 0, 1, 1));
    std::string const clipBytes = RequestBytes().record({ { 24, 4 } }).byte(1).region({ { 0, 0, 1, 1 } }).bytes;
    EXPECT_EQ(encoded(clip), clipBytes);
    everyPrefixFails<SetClip>(clipBytes);
    // Without the flag no region follows.
    SetClip lifted;
    lifted.graphic = 4;
    EXPECT_EQ(encoded(lifted), RequestBytes().record({ { 24, 4 } }).byte(0).bytes);

    CombineImage combine;
    combine.graphic = 1, combine.image = 2, combine.keyed = 1, combine.first = 3, combine.second = 4;
    combine.from = Rect(5, 6, 7, 8), combine.to = Rect(9, 10, 11, 12);
    std::string const combineBytes = RequestBytes()
                                         .word(1)
                                         .word(2)
                                         .byte(1)
                                         .word(3)
                                         .word(4)
                                         .word(5)
                                         .word(6)
                                         .word(7)
                                         .word(8)
                                         .word(9)
                                         .word(10)
                                         .word(11)
                                         .word(12)
                                         .bytes;
    EXPECT_EQ(encoded(combine), combineBytes);
    everyPrefixFails<CombineImage>(combineBytes);

    ViewRegions regions;
    regions.view = 6;
    for (uint32_t i = 0; i < ViewRegions::parts; ++i) {
        regions.positions[i] = Point(int32_t(i), 0);
        regions.shapes[i] = Region::create(Rect(0, 0, 2, 2));
    }
    std::string const regionBytes = encoded(regions);
    EXPECT_EQ(regionBytes.size(), 4u + 3u * (8u + 20u));
    everyPrefixFails<ViewRegions>(regionBytes);
    ViewRegions back;
    ASSERT_TRUE(decoded(regionBytes, back));
    EXPECT_EQ(back.positions[2].x, 2);
    EXPECT_TRUE(back.shapes[1]->equal(Region::create(Rect(0, 0, 2, 2))));

    LoadDriver load;
    load.name = String::create("fb32.drv");
    std::string const loadBytes = RequestBytes().record({}).word(8).bytes + "fb32.drv";
    EXPECT_EQ(encoded(load), loadBytes);
    everyPrefixFails<LoadDriver>(loadBytes);
}

// Counts beyond what the server takes are cut or refused before anything is
// read or allocated; a batch's next request stays unread.
TEST_F(DisplayWireTest, CountsAreCheckedBeforeReading)
{
    RequestBytes pixels;
    pixels.record({ { 64, 5000 } });
    for (uint32_t i = 0; i < 2 * 5000; ++i)
        pixels.word(i).word(0);
    SetPixels set;
    size_t consumed = 0;
    ASSERT_TRUE(decoded(pixels.bytes, set, &consumed));
    EXPECT_EQ(set.count, pixelBatch);
    EXPECT_EQ(consumed, 76u + pixelBatch * 12u);

    // A polyline takes the points that came, up to its count.
    Polyline line;
    ASSERT_TRUE(decoded(RequestBytes().record({ { 64, 0x7FFFFFFF } }).word(1).word(2).word(3).bytes, line));
    EXPECT_EQ(line.points.count, 1u);
    EXPECT_EQ(line.points.items[0].y, 2);

    CreateImage image;
    RequestBytes description;
    for (uint32_t i = 0; i < imageFormatBytes; ++i)
        description.byte(0);
    description.word(1).word(0).word(0).word(1);
    EXPECT_FALSE(decoded(RequestBytes(description).word(257).bytes, image));
    RequestBytes full = RequestBytes(description).word(2).word(0x112233).word(0x445566);
    ASSERT_TRUE(decoded(full.bytes, image, &consumed));
    EXPECT_EQ(image.paletteCount, 2u);
    EXPECT_EQ(image.palette[1], 0x445566u);
    EXPECT_EQ(consumed, full.bytes.size());
    everyPrefixFails<CreateImage>(full.bytes);

    LoadDriver load;
    std::string const longName(256, 'a');
    EXPECT_FALSE(decoded(RequestBytes().record({}).word(256).bytes + longName, load));
    EXPECT_TRUE(decoded(RequestBytes().record({}).word(255).bytes + longName, load, &consumed));
    EXPECT_EQ(consumed, 76u + 4u + 255u);
}

// The replies' fields in their order on the wire; a reply cut short does not decode.
TEST_F(DisplayWireTest, RepliesPutTheirFieldsInOrder)
{
    DisplayReply::ModeInfo mode;
    mode.width = 640, mode.height = 480, mode.bytesPerLine = 2560, mode.linearFrameBuffer = 1;
    mode.physicalAddress = 0xE0000000;
    mode.pixelFormat[0] = 0xAA, mode.pixelFormat[32] = 0xBB;
    RequestBytes modeBytes;
    modeBytes.word(640).word(480).word(2560).byte(1).word(0xE0000000).byte(0xAA);
    for (uint32_t i = 1; i < 32; ++i)
        modeBytes.byte(0);
    modeBytes.byte(0xBB);
    EXPECT_EQ(modeBytes.bytes.size(), 50u);
    EXPECT_EQ(encoded(mode), modeBytes.bytes);
    everyPrefixFails<DisplayReply::ModeInfo>(modeBytes.bytes);

    DisplayReply::GraphicRegions regions;
    regions.clip = Region::create(Rect(0, 0, 1, 1));
    regions.repaint = Region::create(Rect(2, 2, 3, 3));
    regions.screen = rgb32Description();
    std::string const regionBytes = encoded(regions);
    EXPECT_EQ(regionBytes,
              RequestBytes().region({ { 0, 0, 1, 1 } }).region({ { 2, 2, 3, 3 } }).format32().byte(0).bytes);
    everyPrefixFails<DisplayReply::GraphicRegions>(regionBytes);
    DisplayReply::GraphicRegions back;
    ASSERT_TRUE(decoded(regionBytes, back));
    EXPECT_TRUE(back.repaint->equal(regions.repaint));
    EXPECT_EQ(back.screen.selector, 4u);

    DisplayReply::CreateView view;
    view.graphic[0] = { 11, 1 }, view.graphic[1] = { 12, 2 };
    std::string const viewBytes = RequestBytes().word(11).word(1).word(12).word(2).bytes;
    EXPECT_EQ(encoded(view), viewBytes);
    everyPrefixFails<DisplayReply::CreateView>(viewBytes);

    DisplayReply::AttachBitmap attached;
    attached.size = Dim(100, 50), attached.format = 0xF0F0, attached.bytesPerLine = 200, attached.memoryId = 9;
    attached.handle = 3;
    std::string const attachedBytes = RequestBytes().word(100).word(50).word(0xF0F0).word(200).word(9).word(3).bytes;
    EXPECT_EQ(encoded(attached), attachedBytes);
    everyPrefixFails<DisplayReply::AttachBitmap>(attachedBytes);

    // A reply without a region cannot be written.
    DisplayReply::TakeRepaintArea none;
    MemoryOut out;
    EXPECT_FALSE(DisplayWire::encode(none, out));
}
