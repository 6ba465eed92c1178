// Other images call layouts and layout items by slot. A layout's four operations
// stand first in its table (after RefCount's), its destructor after them; a
// layout item's 32 are numbered from 0 and its table has no destructor.
#include "platform/oslayout/Layout.h"
#include "platform/oslayout/LayoutItem.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

TEST(LayoutSlots, LayoutOperationsStandBeforeItsDestructor)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "size", &Layout::size),
        slot(2, "arrange", &Layout::arrange),
        slot(3, "heightForWidth", &Layout::heightForWidth),
        slot(4, "widthForHeight", &Layout::widthForHeight),
    };
    uint32_t const destructor = 5;
    EXPECT_EQ(TestKit::misplacedSlots(
                  TestKit::SlotNumbering { 1, TestKit::firstOperationEntryOnVirtualBase<Object>(), destructor }, table),
              std::vector<std::string>());
}

TEST(LayoutSlots, LayoutItemOperationsStandFromSlot0)
{
    std::vector<TestKit::Slot> const table = {
        slot(0, "isVisible", &LayoutItem::isVisible),
        slot(1, "setVisible", &LayoutItem::setVisible),
        slot(2, "size", &LayoutItem::size),
        slot(3, "setSize", &LayoutItem::setSize),
        slot(4, "pos", &LayoutItem::pos),
        slot(5, "setPos", &LayoutItem::setPos),
        slot(6, "invalidateLayout", &LayoutItem::invalidateLayout),
        slot(7, "repaintAll", &LayoutItem::repaintAll),
        slot(8, "childSizeOf", &LayoutItem::childSizeOf),
        slot(9, "sizeOf", &LayoutItem::sizeOf),
        slot(10, "layoutHeight", &LayoutItem::layoutHeight),
        slot(11, "layoutWidth", &LayoutItem::layoutWidth),
        slot(12, "childCount", &LayoutItem::childCount),
        slot(13, "childItem", &LayoutItem::childItem),
        slot(14, "stretch", &LayoutItem::stretch),
        slot(15, "setStretch", &LayoutItem::setStretch),
        slot(16, "insets", &LayoutItem::insets),
        slot(17, "setInsets", &LayoutItem::setInsets),
        slot(18, "margins", &LayoutItem::margins),
        slot(19, "setMargins", &LayoutItem::setMargins),
        slot(20, "alignment", &LayoutItem::alignment),
        slot(21, "setAlignment", &LayoutItem::setAlignment),
        slot(22, "contentAlignment", &LayoutItem::contentAlignment),
        slot(23, "setContentAlignment", &LayoutItem::setContentAlignment),
        slot(24, "expand", &LayoutItem::expand),
        slot(25, "setExpand", &LayoutItem::setExpand),
        slot(26, "spacing", &LayoutItem::spacing),
        slot(27, "setSpacing", &LayoutItem::setSpacing),
        slot(28, "fill", &LayoutItem::fill),
        slot(29, "setFill", &LayoutItem::setFill),
        slot(30, "layoutData", &LayoutItem::layoutData),
        slot(31, "setLayoutData", &LayoutItem::setLayoutData),
    };
    EXPECT_EQ(TestKit::misplacedSlots(
                  TestKit::SlotNumbering { 0, TestKit::firstOperationEntryOnVirtualBase<RefCount>() }, table),
              std::vector<std::string>());
}
