// Other images call the file service's listings and files by slot. A file is an
// InStrm: its own operation follows InStrm::read.
#include "platform/osfiles/Directory.h"
#include "platform/osfiles/File.h"
#include "runtime/InStrm.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

TEST(FilesSlots, DirectoryOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "count", &Directory::count),
        slot(2, "entry", &Directory::entry),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(FilesSlots, FileOperationStandsAfterInStrms)
{
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<InStrm>(), { slot(1, "size", &File::size) }),
              std::vector<std::string>());
}
