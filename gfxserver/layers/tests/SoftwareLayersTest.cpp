#include "gfxserver/layers/SoftwareDrawLayer.h"
#include "gfxserver/layers/SoftwarePolyLayer.h"

#include "gfxserver/layers/tests/support/MemoryDriver.h"

#include <gtest/gtest.h>

TEST(SoftwareLayersTest, SpansAndBatchesGoThroughSinglePixels)
{
    MemoryDriver driver({ { 16, 6, 32, false } });
    SoftwareDrawLayer draw(&driver);
    SoftwarePolyLayer poly(&draw);
    EXPECT_EQ(poly.lower(), &draw);
    EXPECT_EQ(poly.drawInterface(), draw.drawInterface());
    EXPECT_EQ(poly.pixelInterface(), static_cast<GraphicDriverPixel*>(&driver));
    EXPECT_EQ(draw.polyInterface(), nullptr);
    poly.fillRect(2, 3, 5, 3, 0x44);
    EXPECT_EQ(driver.pixelWrites, 4);
    for (int32_t x = 0; x < 16; ++x)
        for (int32_t y = 0; y < 6; ++y)
            EXPECT_EQ(driver.getPixel(x, y), y == 3 && x >= 2 && x <= 5 ? 0x44u : 0u);
    DriverSpan const spans[] = { { 0, 0, 1, 0 }, { 14, 5, 15, 0 } };
    uint32_t const colours[] = { 7, 8 };
    poly.fillSpans(spans, colours, 2);
    EXPECT_EQ(driver.getPixel(1, 0), 7u);
    EXPECT_EQ(driver.getPixel(15, 5), 8u);
    poly.vline(9, 1, 4, 3);
    EXPECT_EQ(driver.getPixel(9, 0) + driver.getPixel(9, 1) + driver.getPixel(9, 4) + driver.getPixel(9, 5), 6u);
}

TEST(SoftwareLayersTest, ASpanMovedRightOnItsOwnLineKeepsItsOrder)
{
    MemoryDriver driver({ { 16, 6, 32, false } });
    SoftwareDrawLayer draw(&driver);
    for (int32_t x = 0; x < 10; ++x)
        driver.setPixel(x, 3, uint32_t(100 + x));
    draw.drawInterface()->copySpan(0, 3, 9, 2, 3);
    for (int32_t x = 2; x < 12; ++x)
        EXPECT_EQ(driver.getPixel(x, 3), uint32_t(98 + x));
    draw.drawInterface()->copySpan(2, 3, 11, 0, 3);
    for (int32_t x = 0; x < 10; ++x)
        EXPECT_EQ(driver.getPixel(x, 3), uint32_t(100 + x));
}

TEST(SoftwareLayersTest, PixelArraysHaveTheSizeOfTheModeInForce)
{
    // Mode 0 has bytes, the mode in force 16-bit pixels: arrays hold 16-bit elements.
    MemoryDriver driver({ { 16, 6, 8, false }, { 16, 6, 16, false } });
    ASSERT_TRUE(driver.setMode(1));
    SoftwareDrawLayer draw(&driver);
    uint16_t const pixels[] = { 0x1234, 0xBEEF, 0x0102 };
    draw.drawInterface()->writeSpan(4, 1, 6, pixels, 0);
    EXPECT_EQ(driver.getPixel(5, 1), 0xBEEFu);
    uint16_t back[4] = {};
    draw.drawInterface()->readSpan(4, 1, 6, back, 1);
    EXPECT_EQ(back[3], 0x0102);
    uint8_t const mask[] = { 0x40 };
    uint16_t masked[3] = { 0x1111, 0x2222, 0x3333 };
    draw.drawInterface()->maskedSpan(4, 2, 6, masked, 0, mask, 0);
    EXPECT_EQ(driver.getPixel(4, 2), 0x1111u);
    EXPECT_EQ(driver.getPixel(5, 2), 0u);
    EXPECT_EQ(driver.getPixel(6, 2), 0x3333u);
}
