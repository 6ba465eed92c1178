// Other images call a device node's two sides by slot: the service's engage and
// the client's wait are the first operation of each.
#include "platform/osdevreg/DeviceClient.h"
#include "platform/osdevsvc/DeviceService.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

TEST(DeviceSlots, DeviceServiceOperationStandsInSlot1)
{
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), { slot(1, "engage", &DeviceService::engage) }),
              std::vector<std::string>());
}

TEST(DeviceSlots, DeviceClientOperationStandsInSlot1)
{
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), { slot(1, "wait", &DeviceClient::wait) }),
              std::vector<std::string>());
}
