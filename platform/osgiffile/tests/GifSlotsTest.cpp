// Other images call the GIF decoder and its factory by slot.
#include "platform/osgiffile/GifDecoder.h"
#include "platform/osgiffile/ImageFilterFactoryInt.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

TEST(GifSlots, GifDecoderOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "next", &GifDecoder::next),
        slot(2, "image", &GifDecoder::image),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(GifSlots, ImageFilterFactoryOperationStandsInSlot1)
{
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(),
                                      { slot(1, "decoder", &ImageFilterFactoryInt::decoder) }),
              std::vector<std::string>());
}
