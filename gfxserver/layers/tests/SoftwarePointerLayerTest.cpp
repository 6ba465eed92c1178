#include "gfxserver/layers/SoftwarePointerLayer.h"

#include "gfxserver/layers/FrameBuffer.h"
#include "gfxserver/layers/tests/support/MemoryDriver.h"
#include "gfxserver/layers/tests/support/RandomDrawing.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr uint32_t screenWidth = 96;
constexpr uint32_t screenHeight = 72;

// A frame-buffer stack with the pointer layer on it, and a plain one to compare with.
struct PointerFixture {
    PointerFixture()
        : driver({ { screenWidth, screenHeight, 32, true } })
        , frameBuffer(&driver)
        , referenceDriver({ { screenWidth, screenHeight, 32, true } })
        , reference(&referenceDriver)
    {
        frameBuffer.setMode(0);
        reference.setMode(0);
        pointer = std::make_unique<SoftwarePointerLayer>(&frameBuffer);
    }

    // A shape of random pixels and mask, the mask's lines padded to whole bytes and more.
    void makeShape(uint32_t width, uint32_t height, uint32_t hotX, uint32_t hotY, uint32_t seed)
    {
        std::mt19937 random(seed);
        pixels.assign(size_t(width + 3) * height, 0);
        for (uint32_t& p : pixels)
            p = 0x800000 | (uint32_t(random()) & 0xFFFF);
        maskStride = (width + 7) / 8 + 1;
        mask.assign(size_t(maskStride) * height, 0);
        for (uint8_t& b : mask)
            b = uint8_t(random());
        shape = CursorShape { 0,        width,         height,          hotX,        hotY,
                              { 0, 0 }, pixels.data(), (width + 3) * 4, mask.data(), maskStride };
    }

    bool opaque(int32_t c, int32_t r) const
    {
        return c >= 0 && r >= 0 && uint32_t(c) < shape.width && uint32_t(r) < shape.height
            && !(mask[size_t(r) * maskStride + uint32_t(c) / 8] >> (7 - c % 8) & 1);
    }

    // What the screen must show: the reference with the pointer at (x, y) on top when shown.
    void expectScreen(bool shown, int32_t x, int32_t y)
    {
        uint32_t const stride = shape.pixelStride / 4;
        int32_t wrong = 0;
        for (int32_t sy = 0; sy < int32_t(screenHeight); ++sy)
            for (int32_t sx = 0; sx < int32_t(screenWidth); ++sx) {
                int32_t const c = sx - (x - int32_t(shape.hotX)), r = sy - (y - int32_t(shape.hotY));
                uint32_t expected = referenceDriver.getPixel(sx, sy);
                if (shown && opaque(c, r))
                    expected = pixels[size_t(r) * stride + uint32_t(c)];
                wrong += driver.getPixel(sx, sy) != expected;
            }
        EXPECT_EQ(wrong, 0) << "pointer at " << x << ", " << y;
    }

    MemoryDriver driver;
    FrameBuffer32 frameBuffer;
    MemoryDriver referenceDriver;
    FrameBuffer32 reference;
    std::unique_ptr<SoftwarePointerLayer> pointer;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> mask;
    uint32_t maskStride = 0;
    CursorShape shape {};
};

void paintBackground(GraphicDriverBase& a, GraphicDriverBase& b)
{
    for (int32_t y = 0; y < int32_t(screenHeight); ++y)
        for (int32_t x = 0; x < int32_t(screenWidth); ++x) {
            uint32_t const colour = uint32_t(x * 0x10101 + y * 0x3003) & 0xFFFFFF;
            a.pixelInterface()->setPixel(x, y, colour);
            b.pixelInterface()->setPixel(x, y, colour);
        }
}

}

TEST(SoftwarePointerLayerTest, ShowingMovingAndHidingRestoreTheScreenExactly)
{
    PointerFixture f;
    paintBackground(f.frameBuffer, f.reference);
    f.makeShape(21, 14, 4, 9, 7);
    f.pointer->setShape(&f.shape);
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        int32_t const x = int32_t(random() % (screenWidth + 40)) - 20;
        int32_t const y = int32_t(random() % (screenHeight + 40)) - 20;
        f.pointer->moveTo(x, y);
        f.expectScreen(false, x, y);
        f.pointer->show(true);
        f.expectScreen(true, x, y);
        f.pointer->show(true);
        if (round % 2)
            f.pointer->show(false);
        f.expectScreen(round % 2 == 0, x, y);
        f.pointer->show(false);
    }
    f.expectScreen(false, 0, 0);
}

TEST(SoftwarePointerLayerTest, DrawingUnderTheShownPointerMatchesDrawingWithoutIt)
{
    PointerFixture f;
    paintBackground(f.frameBuffer, f.reference);
    f.makeShape(19, 23, 2, 3, 5);
    f.pointer->setShape(&f.shape);
    RandomDrawing drawing(99, int32_t(screenWidth), int32_t(screenHeight));
    int32_t x = 40, y = 30;
    f.pointer->moveTo(x, y);
    f.pointer->show(true);
    for (int step = 0; step < 3000; ++step) {
        drawing.step(*f.pointer, f.reference);
        if (step % 50 == 0) {
            f.expectScreen(true, x, y);
            x = drawing.pick(int32_t(screenWidth) + 20) - 10;
            y = drawing.pick(int32_t(screenHeight) + 20) - 10;
            f.pointer->moveTo(x, y);
        }
        if (HasFailure())
            FAIL() << "after step " << step;
    }
    f.expectScreen(true, x, y);
    f.pointer->show(false);
    f.expectScreen(false, x, y);
}

TEST(SoftwarePointerLayerTest, APointerOverTheTopLeftCornerShowsItsLowerRightPart)
{
    PointerFixture f;
    f.makeShape(16, 16, 8, 8, 3);
    std::fill(f.mask.begin(), f.mask.end(), 0); // all opaque
    f.pointer->setShape(&f.shape);
    f.pointer->moveTo(2, 3);
    f.pointer->show(true);
    // Shape column 6, row 5 lands on the screen's (0, 0).
    EXPECT_EQ(f.driver.getPixel(0, 0), f.pixels[5 * 19 + 6]);
    EXPECT_EQ(f.driver.getPixel(9, 10), f.pixels[15 * 19 + 15]);
    EXPECT_EQ(f.driver.getPixel(10, 10), 0u);
    // Reads under the pointer give the screen, never the pointer.
    EXPECT_EQ(f.pointer->getPixel(0, 0), 0u);
}

TEST(SoftwarePointerLayerTest, HiddenStaysHiddenAndOversizedShapesAreCut)
{
    PointerFixture f;
    f.makeShape(80, 70, 75, 66, 9);
    std::fill(f.mask.begin(), f.mask.end(), 0);
    f.pointer->setShape(&f.shape);
    f.pointer->moveTo(70, 70);
    f.pointer->fillRect(0, 0, screenWidth - 1, screenHeight - 1, 0x424242);
    EXPECT_EQ(f.driver.getPixel(70, 70), 0x424242u);
    f.pointer->show(true);
    // Cut to 64 x 64 with the hot spot at (63, 63): the pointer ends at the hot spot.
    EXPECT_EQ(f.driver.getPixel(70, 70), f.pixels[63 * 83 + 63]);
    EXPECT_EQ(f.driver.getPixel(71, 70), 0x424242u);
    EXPECT_EQ(f.driver.getPixel(7, 7), f.pixels[0]);
    EXPECT_EQ(f.driver.getPixel(6, 7), 0x424242u);
    f.pointer->fillRect(0, 0, screenWidth - 1, screenHeight - 1, 0x424242);
    EXPECT_EQ(f.driver.getPixel(70, 70), f.pixels[63 * 83 + 63]);
    f.pointer->show(false);
    EXPECT_EQ(f.driver.getPixel(70, 70), 0x424242u);
}

TEST(SoftwarePointerLayerTest, AModeSwitchHidesThePointerAndARefusedOneKeepsIt)
{
    PointerFixture f;
    f.makeShape(8, 8, 0, 0, 1);
    std::fill(f.mask.begin(), f.mask.end(), 0);
    f.pointer->setShape(&f.shape);
    f.pointer->moveTo(10, 10);
    f.pointer->show(true);
    f.driver.refuseModes = true;
    EXPECT_FALSE(f.pointer->setMode(0));
    EXPECT_EQ(f.driver.getPixel(10, 10), f.pixels[0]);
    f.driver.refuseModes = false;
    EXPECT_TRUE(f.pointer->setMode(0));
    EXPECT_EQ(f.driver.getPixel(10, 10), 0u);
}
