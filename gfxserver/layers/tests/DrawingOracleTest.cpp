#include "gfxserver/layers/FrameBuffer.h"
#include "gfxserver/layers/SoftwareDrawLayer.h"
#include "gfxserver/layers/SoftwarePolyLayer.h"

#include "gfxserver/layers/tests/support/DrawingOracle.h"
#include "gfxserver/layers/tests/support/MemoryDriver.h"

#include <gtest/gtest.h>

TEST(DrawingOracleTest, FrameBufferBackEndDrawsAsTheOracle)
{
    MemoryDriver driver({ { DrawingOracle::width, DrawingOracle::height, 32, true } });
    FrameBuffer32 layer(&driver);
    ASSERT_TRUE(layer.setMode(0));
    DrawingOracle::expectAllCasesMatch(layer, [&] { return driver.pixels(); });
}

TEST(DrawingOracleTest, SoftwareLayersOverSinglePixelsDrawAsTheOracle)
{
    MemoryDriver driver({ { DrawingOracle::width, DrawingOracle::height, 32, false } });
    SoftwareDrawLayer draw(&driver);
    SoftwarePolyLayer poly(&draw);
    DrawingOracle::expectAllCasesMatch(poly, [&] { return driver.pixels(); });
}
