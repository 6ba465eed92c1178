// The graphics server calls a display driver's interfaces by slot, and plug-ins
// built apart from it implement them: each operation stands in the slot its
// number gives it, the destructor (slot 0) before the first.
#include "platform/displaydriver/GraphicDriverBase.h"
#include "platform/displaydriver/GraphicDriverCursor.h"
#include "platform/displaydriver/GraphicDriverDraw.h"
#include "platform/displaydriver/GraphicDriverMode.h"
#include "platform/displaydriver/GraphicDriverPixel.h"
#include "platform/displaydriver/GraphicDriverPoly.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

namespace {

// The interfaces have no base: slot 1 stands right after the destructor.
std::vector<std::string> misplaced(std::vector<TestKit::Slot> const& table)
{
    return TestKit::misplacedSlots(TestKit::destructorEntries(), table);
}

}

TEST(DisplayDriverSlots, GraphicDriverBaseOperationsStandInTheirNumberedSlots)
{
    EXPECT_EQ(misplaced({
                  slot(1, "lower", &GraphicDriverBase::lower),
                  slot(2, "modeInterface", &GraphicDriverBase::modeInterface),
                  slot(3, "pixelInterface", &GraphicDriverBase::pixelInterface),
                  slot(4, "drawInterface", &GraphicDriverBase::drawInterface),
                  slot(5, "polyInterface", &GraphicDriverBase::polyInterface),
                  slot(6, "cursorInterface", &GraphicDriverBase::cursorInterface),
              }),
              std::vector<std::string>());
}

TEST(DisplayDriverSlots, GraphicDriverModeOperationsStandInTheirNumberedSlots)
{
    EXPECT_EQ(misplaced({
                  slot(1, "setMode", &GraphicDriverMode::setMode),
                  slot(2, "loadPalette", &GraphicDriverMode::loadPalette),
                  slot(3, "currentMode", &GraphicDriverMode::currentMode),
                  slot(4, "modeCount", &GraphicDriverMode::modeCount),
                  slot(5, "modeInfo", &GraphicDriverMode::modeInfo),
              }),
              std::vector<std::string>());
}

TEST(DisplayDriverSlots, GraphicDriverPixelOperationsStandInTheirNumberedSlots)
{
    EXPECT_EQ(misplaced({
                  slot(1, "setPixel", &GraphicDriverPixel::setPixel),
                  slot(2, "getPixel", &GraphicDriverPixel::getPixel),
              }),
              std::vector<std::string>());
}

TEST(DisplayDriverSlots, GraphicDriverDrawOperationsStandInTheirNumberedSlots)
{
    EXPECT_EQ(misplaced({
                  slot(1, "fillSpan", &GraphicDriverDraw::fillSpan),
                  slot(2, "maskedSpan", &GraphicDriverDraw::maskedSpan),
                  slot(3, "patternSpan", &GraphicDriverDraw::patternSpan),
                  slot(4, "stippleSpan", &GraphicDriverDraw::stippleSpan),
                  slot(5, "writeSpan", &GraphicDriverDraw::writeSpan),
                  slot(6, "readSpan", &GraphicDriverDraw::readSpan),
                  slot(7, "copySpan", &GraphicDriverDraw::copySpan),
              }),
              std::vector<std::string>());
}

TEST(DisplayDriverSlots, GraphicDriverPolyOperationsStandInTheirNumberedSlots)
{
    EXPECT_EQ(misplaced({
                  slot(1, "setPixels", &GraphicDriverPoly::setPixels),
                  slot(2, "getPixels", &GraphicDriverPoly::getPixels),
                  slot(3, "vline", &GraphicDriverPoly::vline),
                  slot(4, "fillSpans", &GraphicDriverPoly::fillSpans),
                  slot(5, "writeSpans", &GraphicDriverPoly::writeSpans),
                  slot(6, "readSpans", &GraphicDriverPoly::readSpans),
                  slot(7, "copySpans", &GraphicDriverPoly::copySpans),
                  slot(8, "fillRect", &GraphicDriverPoly::fillRect),
              }),
              std::vector<std::string>());
}

TEST(DisplayDriverSlots, GraphicDriverCursorOperationsStandInTheirNumberedSlots)
{
    EXPECT_EQ(misplaced({
                  slot(1, "setShape", &GraphicDriverCursor::setShape),
                  slot(2, "moveTo", &GraphicDriverCursor::moveTo),
                  slot(3, "show", &GraphicDriverCursor::show),
              }),
              std::vector<std::string>());
}
