// Other images call a font by slot.
#include "platform/osfontfile/Font.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(FontSlots, OperationsStandInTheirNumberedSlots)
{
    using TestKit::slot;
    std::vector<TestKit::Slot> const table = {
        slot(1, "height", &Font::height),
        slot(2, "width", &Font::width),
        slot(3, "charWidth", &Font::charWidth),
        slot(4, "drawText", &Font::drawText),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}
