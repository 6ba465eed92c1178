#include "gfxserver/layers/FrameBuffer.h"

#include "gfxserver/layers/tests/support/MemoryDriver.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

template <class Layer> struct Stack {
    explicit Stack(uint32_t bits)
        : driver({ { 40, 8, bits, true }, { 24, 4, bits, false } })
        , layer(&driver)
    {
        EXPECT_TRUE(layer.setMode(0));
    }
    MemoryDriver driver;
    Layer layer;
};

}

TEST(FrameBufferTest, MapsTheModeAndDrawsEveryPixelSizeIntoIt)
{
    int const maps = MemoryDriver::mapCount();
    Stack<FrameBuffer8> s8(8);
    Stack<FrameBuffer16> s16(16);
    Stack<FrameBuffer32> s32(32);
    struct Case {
        GraphicDriverBase* layer;
        MemoryDriver* driver;
        uint32_t colour; // what a pixel stores
        uint32_t given; // with bits above the pixel that are dropped
    };
    EXPECT_EQ(MemoryDriver::mapCount(), maps + 3);
    Case const cases[] = {
        { &s8.layer, &s8.driver, 0xAB, 0x123456AB },
        { &s16.layer, &s16.driver, 0xABCD, 0x1234ABCD },
        { &s32.layer, &s32.driver, 0x12ABCDEF, 0x12ABCDEF },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.colour);
        c.layer->polyInterface()->fillRect(1, 2, 38, 2, c.given);
        EXPECT_EQ(c.driver->getPixel(0, 2), 0u);
        EXPECT_EQ(c.driver->getPixel(1, 2), c.colour);
        EXPECT_EQ(c.driver->getPixel(38, 2), c.colour);
        EXPECT_EQ(c.driver->getPixel(39, 2), 0u);
        EXPECT_EQ(c.driver->getPixel(1, 1) | c.driver->getPixel(1, 3), 0u);
        auto* const frameBuffer = dynamic_cast<GraphicDriverPixel*>(c.layer->drawInterface());
        frameBuffer->setPixel(5, 7, c.given);
        EXPECT_EQ(c.driver->getPixel(5, 7), c.colour);
        EXPECT_EQ(frameBuffer->getPixel(38, 2), c.colour);
        EXPECT_EQ(c.driver->pixelWrites, 0);
    }
}

TEST(FrameBufferTest, RefusesModesWithoutLinearFrameBufferAndKeepsTheMapping)
{
    int const frees = MemoryDriver::freeCount();
    Stack<FrameBuffer32> s(32);
    int const sets = s.driver.modeSets;
    EXPECT_FALSE(s.layer.setMode(1));
    EXPECT_EQ(s.driver.modeSets, sets); // not asked
    s.driver.refuseModes = true;
    EXPECT_FALSE(s.layer.setMode(0));
    s.layer.setPixel(3, 3, 0x77);
    EXPECT_EQ(s.driver.getPixel(3, 3), 0x77u);
    EXPECT_EQ(MemoryDriver::freeCount(), frees);
}

TEST(FrameBufferTest, HandsOutTheLowerDriversOwnInterfacesAndNoPointer)
{
    Stack<FrameBuffer16> s(16);
    EXPECT_EQ(s.layer.lower(), &s.driver);
    EXPECT_EQ(s.layer.pixelInterface(), static_cast<GraphicDriverPixel*>(&s.driver));
    EXPECT_EQ(s.layer.drawInterface(), static_cast<GraphicDriverDraw*>(&s.layer));
    EXPECT_EQ(s.layer.polyInterface(), static_cast<GraphicDriverPoly*>(&s.layer));
    EXPECT_EQ(s.layer.modeInterface(), static_cast<GraphicDriverMode*>(&s.layer));
    EXPECT_EQ(s.layer.cursorInterface(), nullptr);
}

TEST(FrameBufferTest, LongCopiesSplitAtAnEightByteBoundaryOfTheFrameBuffer)
{
    using Lines = FrameLines<uint16_t>;
    EXPECT_EQ(Lines::splitHead(0x1006, 62), 0u);
    EXPECT_EQ(Lines::splitHead(0x1006, 64), 2u);
    EXPECT_EQ(Lines::splitHead(0x1000, 64), 8u);
    // Whatever the split, the pixels arrive whole.
    Stack<FrameBuffer16> s(16);
    uint16_t source[40];
    for (uint16_t i = 0; i < 40; ++i)
        source[i] = uint16_t(0x100 + i);
    for (int32_t x1 : { 0, 1, 3, 5 }) {
        s.layer.writeSpan(x1, 4, x1 + 33, source, 2);
        uint16_t back[40] = {};
        s.layer.readSpan(x1, 4, x1 + 33, back, 1);
        for (int k = 0; k < 34; ++k) {
            EXPECT_EQ(s.driver.getPixel(x1 + k, 4), source[2 + k]);
            EXPECT_EQ(back[1 + k], source[2 + k]);
        }
    }
}

TEST(FrameBufferTest, OverlappingCopiesAndBitStringsFromTheMiddleOfAByte)
{
    Stack<FrameBuffer32> s(32);
    for (int32_t x = 0; x < 40; ++x)
        s.layer.setPixel(x, 5, uint32_t(x));
    s.layer.copySpan(10, 5, 20, 15, 5);
    for (int32_t k = 0; k <= 10; ++k)
        EXPECT_EQ(s.driver.getPixel(15 + k, 5), uint32_t(10 + k));
    uint8_t const bits[] = { 0x5A, 0xC3 }; // 0101 1010 1100 0011
    s.layer.patternSpan(0, 0, 7, 1, 2, bits, 5);
    uint32_t const pattern[] = { 1, 2, 1, 2, 2, 1, 1, 1 };
    for (int32_t k = 0; k < 8; ++k)
        EXPECT_EQ(s.driver.getPixel(k, 0), pattern[k]) << k;
    s.layer.stippleSpan(0, 1, 7, 9, bits, 5);
    for (int32_t k = 0; k < 8; ++k)
        EXPECT_EQ(s.driver.getPixel(k, 1), pattern[k] == 1 ? 9u : 0u) << k;
    uint32_t const pixels[] = { 0, 0, 11, 12, 13, 14, 15, 16, 17, 18 };
    s.layer.maskedSpan(0, 2, 7, pixels, 2, bits, 5);
    for (int32_t k = 0; k < 8; ++k)
        EXPECT_EQ(s.driver.getPixel(k, 2), pattern[k] == 1 ? 11u + k : 0u) << k;
    s.layer.fillSpan(6, 3, 6, 4);
    EXPECT_EQ(s.driver.getPixel(5, 3) + s.driver.getPixel(6, 3) + s.driver.getPixel(7, 3), 4u);
}
