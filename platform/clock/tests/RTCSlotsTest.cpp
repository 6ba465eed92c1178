// Other images call the clock by slot: the date is its first operation, the time
// of day its third.
#include "platform/clock/RTC.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(RTCSlots, OperationsStandInTheirNumberedSlots)
{
    using TestKit::slot;
    std::vector<TestKit::Slot> const table = {
        slot(1, "getDate", &RTC::getDate),
        slot(2, "spare", &RTC::spare),
        slot(3, "getTime", &RTC::getTime),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}
