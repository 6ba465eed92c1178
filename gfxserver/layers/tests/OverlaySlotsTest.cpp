// The server calls the frame overlay's control by slot: the destructor in slot 0,
// then its two operations.
#include "gfxserver/layers/FrameOverlayControl.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(OverlaySlots, FrameOverlayControlOperationsStandInTheirNumberedSlots)
{
    using TestKit::slot;
    std::vector<TestKit::Slot> const table = {
        slot(1, "setRect", &FrameOverlayControl::setRect),
        slot(2, "show", &FrameOverlayControl::show),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::destructorEntries(), table), std::vector<std::string>());
}
