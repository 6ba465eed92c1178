// Other images call the window manager's objects by slot: each operation stands in
// the slot its number gives it, the destructor before the first.
#include "platform/oswindows/DrawSurface.h"
#include "platform/oswindows/Win.h"
#include "platform/oswindows/WinGroup.h"
#include "platform/oswindows/WinMan.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

TEST(WindowsSlots, WinOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "setPos", &Win::setPos),
        slot(2, "pos", &Win::pos),
        slot(3, "setStyle", &Win::setStyle),
        slot(4, "toFront", &Win::toFront),
        slot(5, "setRegion", &Win::setRegion),
        slot(6, "setOwnerData", &Win::setOwnerData),
        slot(7, "id", &Win::id),
        slot(8, "setVisible", &Win::setVisible),
        slot(9, "toBack", &Win::toBack),
        slot(10, "setKeepAbove", &Win::setKeepAbove),
        slot(11, "surface", &Win::surface),
        slot(12, "setCursor", &Win::setCursor),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(WindowsSlots, WinGroupOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "receive", &WinGroup::receive),
        slot(2, "wait", &WinGroup::wait),
        slot(3, "grabMouse", &WinGroup::grabMouse),
        slot(4, "grabKeyboard", &WinGroup::grabKeyboard),
        slot(5, "reportWinStates", &WinGroup::reportWinStates),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(WindowsSlots, WinManOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "screenSize", &WinMan::screenSize),
        slot(2, "pointerPos", &WinMan::pointerPos),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(WindowsSlots, DrawSurfaceOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "line", &DrawSurface::line),
        slot(2, "hline", &DrawSurface::hline),
        slot(3, "vline", &DrawSurface::vline),
        slot(4, "frameRect", &DrawSurface::frameRect),
        slot(5, "fillRect", &DrawSurface::fillRect),
        slot(6, "drawImage", &DrawSurface::drawImage),
        slot(7, "drawImageAt", &DrawSurface::drawImageAt),
        slot(8, "copyArea", &DrawSurface::copyArea),
        slot(9, "flush", &DrawSurface::flush),
        slot(10, "setClip", &DrawSurface::setClip),
        slot(11, "damage", &DrawSurface::damage),
        slot(12, "addDamage", &DrawSurface::addDamage),
        slot(13, "collectDamage", &DrawSurface::collectDamage),
        slot(14, "setOrigin", &DrawSurface::setOrigin),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}
