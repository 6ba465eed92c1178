// Other images call the graphics client's images and their factory by slot;
// operations of our own come after the last numbered one.
#include "platform/osgraphics/BitmapFactoryInt.h"
#include "platform/osgraphics/Image.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

TEST(GraphicsSlots, ImageOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "size", &Image::size),
        slot(2, "copy", &Image::copy),
        // Ours.
        slot(3, "serverHandle", &Image::serverHandle),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(GraphicsSlots, BitmapFactoryOperationStandsInSlot1)
{
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(),
                                      { slot(1, "createImage", &BitmapFactoryInt::createImage) }),
              std::vector<std::string>());
}
