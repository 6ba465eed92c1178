// Other images call a drive's and a partition's operations by slot. Both are
// block devices first: their tables hold BlockDev's 20 operations in slots 1 to
// 20, the destructor in slot 21 and their own operations from slot 22 on.
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

namespace {

std::vector<std::string> misplacedAfterBlockDev(std::vector<TestKit::Slot> const& table)
{
    uint32_t const blockDevOperations = 20;
    return TestKit::misplacedSlots(
        TestKit::SlotNumbering { 1, TestKit::firstOperationEntryOnVirtualBase<Object>(), blockDevOperations + 1 },
        table);
}

}

TEST(DiskSlots, DiskOperationsStandAfterBlockDevsAndTheDestructor)
{
    EXPECT_EQ(misplacedAfterBlockDev({
                  slot(22, "partition", &Disk::partition),
                  slot(23, "partitionCount", &Disk::partitionCount),
                  slot(24, "geometry", &Disk::geometry),
                  slot(25, "device", &Disk::device),
                  slot(26, "writeGeometry", &Disk::writeGeometry),
                  slot(27, "fitPartitions", &Disk::fitPartitions),
                  slot(28, "refreshPartitions", &Disk::refreshPartitions),
                  slot(29, "busType", &Disk::busType),
                  slot(30, "detectBusType", &Disk::detectBusType),
                  slot(31, "isDynamic", &Disk::isDynamic),
                  slot(32, "setDynamic", &Disk::setDynamic),
                  slot(33, "name", &Disk::name),
                  slot(34, "resizePartition", &Disk::resizePartition),
                  slot(35, "addPartition", &Disk::addPartition),
                  slot(36, "readPartitionTable", &Disk::readPartitionTable),
              }),
              std::vector<std::string>());
}

TEST(DiskSlots, PartitionOperationsStandAfterBlockDevsAndTheDestructor)
{
    EXPECT_EQ(misplacedAfterBlockDev({
                  slot(22, "entry", &Partition::entry),
                  slot(23, "extendedBase", &Partition::extendedBase),
                  slot(24, "tableSector", &Partition::tableSector),
                  slot(25, "tableSlot", &Partition::tableSlot),
                  slot(26, "overlaps", &Partition::overlaps),
                  slot(27, "isExtended", &Partition::isExtended),
                  slot(28, "isLogical", &Partition::isLogical),
                  slot(29, "isPrimary", &Partition::isPrimary),
                  slot(30, "isVirtual", &Partition::isVirtual),
                  slot(31, "typeName", &Partition::typeName),
                  slot(32, "index", &Partition::index),
                  slot(33, "fixHiddenSectors", &Partition::fixHiddenSectors),
                  slot(34, "fixBootRecord", &Partition::fixBootRecord),
                  slot(35, "updateChs", &Partition::updateChs),
                  slot(36, "driveBusType", &Partition::driveBusType),
                  slot(37, "markVirtual", &Partition::markVirtual),
                  slot(38, "markChsMismatch", &Partition::markChsMismatch),
                  slot(39, "driveName", &Partition::driveName),
                  slot(40, "isUnallocated", &Partition::isUnallocated),
              }),
              std::vector<std::string>());
}
