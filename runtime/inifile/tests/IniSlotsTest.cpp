// Other images call the INI reader's objects by slot: each operation stands in the
// slot its number gives it, the destructor before the first.
#include "runtime/inifile/IniEntry.h"
#include "runtime/inifile/IniFile.h"
#include "runtime/inifile/IniSection.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestKit::slot;

TEST(IniSlots, IniFileOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "section", &IniFile::section),           slot(2, "entry", &IniFile::entry),
        slot(3, "entryByValue", &IniFile::entryByValue), slot(4, "sections", &IniFile::sections),
        slot(5, "addSection", &IniFile::addSection),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(IniSlots, IniSectionOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "name", &IniSection::name),
        slot(2, "entry", &IniSection::entry),
        slot(3, "entryByValue", &IniSection::entryByValue),
        slot(4, "entries", &IniSection::entries),
        slot(5, "addEntry", &IniSection::addEntry),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(IniSlots, IniEntryOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "key", &IniEntry::key),
        slot(2, "value", &IniEntry::value),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}
