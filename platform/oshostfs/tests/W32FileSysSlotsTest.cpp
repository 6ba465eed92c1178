// Other images call the host file system by slot, counting from its destructor
// (0): the image store relies on operations 1, 2, 4, 6 to 9, 13 and 14.
#include "platform/oshostfs/W32FileSys.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(W32FileSysSlots, OperationsStandInTheirNumberedSlots)
{
    using TestKit::slot;
    std::vector<TestKit::Slot> const table = {
        slot(1, "createEntry", &W32FileSys::createEntry),
        slot(2, "open", &W32FileSys::open),
        slot(3, "openListing", &W32FileSys::openListing),
        slot(4, "close", &W32FileSys::close),
        slot(5, "listingCount", &W32FileSys::listingCount),
        slot(6, "read", &W32FileSys::read),
        slot(7, "write", &W32FileSys::write),
        slot(8, "size", &W32FileSys::size),
        slot(9, "setSize", &W32FileSys::setSize),
        slot(10, "listingName", &W32FileSys::listingName),
        slot(11, "listingIsDirectory", &W32FileSys::listingIsDirectory),
        slot(12, "listingSize", &W32FileSys::listingSize),
        slot(13, "freeSpace", &W32FileSys::freeSpace),
        slot(14, "setAttributes", &W32FileSys::setAttributes),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}
