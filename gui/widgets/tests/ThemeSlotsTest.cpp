// Theme plug-ins built apart from the widgets implement the theme's interfaces,
// which the widgets call by slot: each operation stands in the slot its number
// gives it, the destructor before the first (so a part's theme is the fifth
// operation of the plug-in's root, counting the destructor).
#include "gui/widgets/CompTheme.h"
#include "gui/widgets/GuiwidgetsTheme.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

TEST(ThemeSlots, GuiwidgetsThemeOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "name", &GuiwidgetsTheme::name),
        slot(2, "iniFile", &GuiwidgetsTheme::iniFile),
        slot(3, "parts", &GuiwidgetsTheme::parts),
        slot(4, "part", &GuiwidgetsTheme::part),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(ThemeSlots, CompThemeOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "size", &CompTheme::size),
        slot(2, "insets", &CompTheme::insets),
        slot(3, "paint", &CompTheme::paint),
        slot(4, "region", &CompTheme::region),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}
