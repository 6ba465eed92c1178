// Other images call a FAT volume's file face and its directories by slot: each
// operation stands in the slot its number gives it, the destructor before the
// first.
#include "copyengine/fat/FATDirBase.h"
#include "copyengine/fat/FileSystem.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

TEST(FatSlots, FileSystemOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "openFile", &FileSystem::openFile),
        slot(2, "flush", &FileSystem::flush),
        slot(3, "openDirectory", &FileSystem::openDirectory),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntryOnVirtualBase<Object>(), table),
              std::vector<std::string>());
}

TEST(FatSlots, FATDirBaseOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "writeEntry", &FATDirBase::writeEntry),
        slot(2, "freeEntry", &FATDirBase::freeEntry),
        slot(3, "allocEntries", &FATDirBase::allocEntries),
        slot(4, "readEntry", &FATDirBase::readEntry),
        slot(5, "find", &FATDirBase::find),
        slot(6, "create", &FATDirBase::create),
        slot(7, "firstCluster", &FATDirBase::firstCluster),
        slot(8, "isRoot", &FATDirBase::isRoot),
        slot(9, "entryInfo", &FATDirBase::entryInfo),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}
