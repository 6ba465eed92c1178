// Other images call a random source by slot.
#include "platform/random/Random.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(RandomSlots, OperationsStandInTheirNumberedSlots)
{
    using TestKit::slot;
    std::vector<TestKit::Slot> const table = {
        slot(1, "seed", &Random::seed),
        slot(2, "next", &Random::next),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}
