// The block-device service calls a disk's BlockDevice by slot: its 21 operations
// are numbered from 0 and stand first in its table, right after RefCount's, with
// no destructor before them.
#include "platform/osdisks/BlockDevice.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(BlockDeviceSlots, OperationsStandFromSlot0BeforeAnyDestructor)
{
    using TestKit::slot;
    std::vector<TestKit::Slot> const table = {
        slot(0, "blockSize", &BlockDevice::blockSize),
        slot(1, "blockCount", &BlockDevice::blockCount),
        slot(2, "readShared", &BlockDevice::readShared),
        slot(3, "read", &BlockDevice::read),
        slot(4, "writeShared", &BlockDevice::writeShared),
        slot(5, "write", &BlockDevice::write),
        slot(6, "attachShared", &BlockDevice::attachShared),
        slot(7, "info0", &BlockDevice::info0),
        slot(8, "info1", &BlockDevice::info1),
        slot(9, "info2", &BlockDevice::info2),
        slot(10, "info3", &BlockDevice::info3),
        slot(11, "info4", &BlockDevice::info4),
        slot(12, "info5", &BlockDevice::info5),
        slot(13, "info6", &BlockDevice::info6),
        slot(14, "info7", &BlockDevice::info7),
        slot(15, "optionMask", &BlockDevice::optionMask),
        slot(16, "options", &BlockDevice::options),
        slot(17, "setOptions", &BlockDevice::setOptions),
        slot(18, "cacheSize", &BlockDevice::cacheSize),
        slot(19, "spare", &BlockDevice::spare),
        slot(20, "maxTransfer", &BlockDevice::maxTransfer),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::SlotNumbering { 0, TestKit::firstOperationEntryOnVirtualBase<Object>() },
                                      table),
              std::vector<std::string>());
}
