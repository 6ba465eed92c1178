// Other images call the terminal, its keyboard and its screen by slot.
#include "platform/osterminal/TerminalKeyboard.h"
#include "platform/osterminal/TerminalMan.h"
#include "platform/osterminal/TerminalScreen.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

TEST(TerminalSlots, TerminalManOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "keyboard", &TerminalMan::keyboard),
        slot(2, "screen", &TerminalMan::screen),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(TerminalSlots, TerminalScreenOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "output", &TerminalScreen::output),
        slot(2, "clear", &TerminalScreen::clear),
        slot(3, "setCursor", &TerminalScreen::setCursor),
        slot(4, "setColors", &TerminalScreen::setColors),
        slot(5, "cellCharacter", &TerminalScreen::cellCharacter),
        slot(6, "cellForeground", &TerminalScreen::cellForeground),
        slot(7, "cellBackground", &TerminalScreen::cellBackground),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(TerminalSlots, TerminalKeyboardOperationStandsInSlot1)
{
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(),
                                      { slot(1, "readEvent", &TerminalKeyboard::readEvent) }),
              std::vector<std::string>());
}
