// Other images call a block device by slot: its 20 operations stand first in its
// table (after RefCount's), numbered from 1; the destructor comes after them.
#include "platform/blockdev/BlockDev.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(BlockDevSlots, OperationsStandFirstInTheirNumberedSlots)
{
    using TestKit::slot;
    std::vector<TestKit::Slot> const table = {
        slot(1, "blockSize", &BlockDev::blockSize),
        slot(2, "blockCount", &BlockDev::blockCount),
        slot(3, "readShared", &BlockDev::readShared),
        slot(4, "read", &BlockDev::read),
        slot(5, "writeShared", &BlockDev::writeShared),
        slot(6, "write", &BlockDev::write),
        slot(7, "attach", &BlockDev::attach),
        slot(8, "description0", &BlockDev::description0),
        slot(9, "description1", &BlockDev::description1),
        slot(10, "description2", &BlockDev::description2),
        slot(11, "description3", &BlockDev::description3),
        slot(12, "description4", &BlockDev::description4),
        slot(13, "description5", &BlockDev::description5),
        slot(14, "description6", &BlockDev::description6),
        slot(15, "description7", &BlockDev::description7),
        slot(16, "flagMask", &BlockDev::flagMask),
        slot(17, "flags", &BlockDev::flags),
        slot(18, "setFlags", &BlockDev::setFlags),
        slot(19, "cacheSize", &BlockDev::cacheSize),
        slot(20, "spare", &BlockDev::spare),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::SlotNumbering { 1, TestKit::firstOperationEntryOnVirtualBase<Object>() },
                                      table),
              std::vector<std::string>());
}
