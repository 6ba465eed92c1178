#include "gfxserver/layers/FrameOverlay.h"

#include "gfxserver/layers/FrameBuffer.h"
#include "gfxserver/layers/SoftwarePointerLayer.h"
#include "gfxserver/layers/tests/support/MemoryDriver.h"
#include "gfxserver/layers/tests/support/RandomDrawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

namespace {

constexpr uint32_t screenWidth = 80;
constexpr uint32_t screenHeight = 60;

struct Outline {
    int32_t left, top, right, bottom;
};

// The pixels a shown outline inverts: those of its four edges on the screen, where
// two edges on the same pixels cancel out.
std::set<std::pair<int32_t, int32_t>> outlinePixels(Outline o)
{
    std::set<std::pair<int32_t, int32_t>> pixels;
    auto flip = [&](int64_t x, int64_t y) {
        if (x >= 0 && y >= 0 && x < int64_t(screenWidth) && y < int64_t(screenHeight)) {
            std::pair<int32_t, int32_t> const p { int32_t(x), int32_t(y) };
            if (!pixels.erase(p))
                pixels.insert(p);
        }
    };
    for (int64_t x = std::max<int64_t>(o.left, -1); x <= std::min<int64_t>(o.right, screenWidth); ++x) {
        flip(x, o.top);
        flip(x, o.bottom);
    }
    for (int64_t y = std::max<int64_t>(int64_t(o.top) + 1, -1); y < std::min<int64_t>(o.bottom, screenHeight); ++y) {
        flip(o.left, y);
        flip(o.right, y);
    }
    return pixels;
}

struct OverlayFixture {
    OverlayFixture()
        : driver({ { screenWidth, screenHeight, 32, true } })
        , frameBuffer(&driver)
        , referenceDriver({ { screenWidth, screenHeight, 32, true } })
        , reference(&referenceDriver)
        , overlay(&frameBuffer)
    {
        frameBuffer.setMode(0);
        reference.setMode(0);
        overlay.setMode(0);
        for (int32_t y = 0; y < int32_t(screenHeight); ++y)
            for (int32_t x = 0; x < int32_t(screenWidth); ++x) {
                uint32_t const colour = uint32_t(x * 0x30201 + y * 0x10305) & 0xFFFFFF;
                frameBuffer.setPixel(x, y, colour);
                reference.setPixel(x, y, colour);
            }
    }

    void expectScreen(bool shown, Outline o)
    {
        auto const inverted = shown ? outlinePixels(o) : std::set<std::pair<int32_t, int32_t>>();
        int wrong = 0;
        for (int32_t y = 0; y < int32_t(screenHeight); ++y)
            for (int32_t x = 0; x < int32_t(screenWidth); ++x) {
                uint32_t const truth = referenceDriver.getPixel(x, y);
                wrong += driver.getPixel(x, y) != (inverted.count({ x, y }) ? ~truth : truth);
            }
        EXPECT_EQ(wrong, 0) << "outline " << o.left << ", " << o.top << ", " << o.right << ", " << o.bottom;
    }

    MemoryDriver driver;
    FrameBuffer32 frameBuffer;
    MemoryDriver referenceDriver;
    FrameBuffer32 reference;
    FrameOverlay overlay;
};

}

TEST(FrameOverlayTest, ShowHideAndMoveInvertExactlyTheOnScreenOutline)
{
    OverlayFixture f;
    EXPECT_EQ(f.overlay.cursorInterface(), nullptr);
    EXPECT_EQ(f.overlay.lower(), &f.frameBuffer);
    Outline const outlines[] = {
        { 10, 5, 40, 30 },
        { -20, -10, 30, 20 },
        { 60, 50, 120, 90 },
        { -5, 10, 85, 12 },
        { 3, 3, 3, 20 },
        { 5, 8, 25, 8 },
        { 0, 0, 79, 59 },
        { 7, 7, 8, 8 },
        { -100, -100, -50, -50 },
        { 30, 40, 20, 10 },
        { int32_t(0x80000000), 2, 0x7FFFFFFF, 0x7FFFFFFF },
    };
    Outline previous { 0, 0, 1, 1 };
    f.overlay.show(true);
    f.overlay.show(true);
    f.expectScreen(true, previous);
    for (Outline const& o : outlines) {
        f.overlay.control()->setRect(o.left, o.top, o.right, o.bottom);
        f.expectScreen(true, o);
        previous = o;
    }
    f.overlay.show(false);
    f.overlay.show(false);
    f.expectScreen(false, previous);
    f.overlay.setRect(10, 10, 20, 20);
    f.expectScreen(false, previous);
}

TEST(FrameOverlayTest, DrawingWhileShownKeepsTheOutlineAndReadsTrue)
{
    OverlayFixture f;
    RandomDrawing drawing(5, int32_t(screenWidth), int32_t(screenHeight));
    Outline o { 12, 9, 50, 40 };
    f.overlay.setRect(o.left, o.top, o.right, o.bottom);
    f.overlay.show(true);
    for (int step = 0; step < 3000; ++step) {
        drawing.step(f.overlay, f.reference);
        if (step % 100 == 0) {
            f.expectScreen(true, o);
            o = Outline { drawing.pick(100) - 10, drawing.pick(80) - 10, 0, 0 };
            o.right = o.left + drawing.pick(60);
            o.bottom = o.top + drawing.pick(50);
            f.overlay.setRect(o.left, o.top, o.right, o.bottom);
        }
        if (::testing::Test::HasFailure())
            FAIL() << "after step " << step;
    }
    f.overlay.show(false);
    f.expectScreen(false, o);
}

TEST(FrameOverlayTest, FillingTheScreenLeavesTheComplementOnTheOutline)
{
    OverlayFixture f;
    f.overlay.setRect(4, 4, 30, 20);
    f.overlay.show(true);
    f.overlay.fillRect(0, 0, screenWidth - 1, screenHeight - 1, 0x00C0FFEE);
    EXPECT_EQ(f.driver.getPixel(4, 10), ~0x00C0FFEEu);
    EXPECT_EQ(f.driver.getPixel(5, 10), 0x00C0FFEEu);
    EXPECT_EQ(f.overlay.getPixel(4, 10), 0x00C0FFEEu);
    f.overlay.show(false);
    for (int32_t y = 0; y < int32_t(screenHeight); ++y)
        for (int32_t x = 0; x < int32_t(screenWidth); ++x)
            ASSERT_EQ(f.driver.getPixel(x, y), 0x00C0FFEEu);
}

TEST(FrameOverlayTest, OutlineOverThePointerLayerStaysBeneathThePointer)
{
    // The outline inverts what lies under the pointer, not the pointer itself.
    MemoryDriver driver({ { screenWidth, screenHeight, 32, true } });
    FrameBuffer32 frameBuffer(&driver);
    frameBuffer.setMode(0);
    SoftwarePointerLayer pointer(&frameBuffer);
    FrameOverlay overlay(&pointer);
    uint32_t const pixels[4] = { 0x111111, 0x222222, 0x333333, 0x444444 };
    uint8_t const mask[2] = { 0x40, 0x00 }; // (1, 0) transparent
    CursorShape const shape { 0, 2, 2, 0, 0, { 0, 0 }, pixels, 8, mask, 1 };
    overlay.cursorInterface()->setShape(&shape);
    overlay.cursorInterface()->moveTo(10, 10);
    overlay.cursorInterface()->show(true);
    overlay.setRect(10, 10, 20, 20);
    overlay.show(true);
    EXPECT_EQ(driver.getPixel(10, 10), 0x111111u);
    EXPECT_EQ(driver.getPixel(11, 10), ~0u);
    overlay.cursorInterface()->show(false);
    EXPECT_EQ(driver.getPixel(10, 10), ~0u);
    overlay.show(false);
    EXPECT_EQ(driver.getPixel(10, 10), 0u);
}
