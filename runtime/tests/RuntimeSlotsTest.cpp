// Other images call the runtime's interfaces by slot: each operation stands in the
// slot its number gives it. RefCount's table is its eight operations alone, from
// its first entry on; an interface on Object has its destructor before slot 1.
#include "runtime/Object.h"
#include "runtime/RefCount.h"
#include "runtime/String.h"
#include "runtime/Thd.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using TestKit::member;
using TestKit::slot;

TEST(RuntimeSlots, RefCountOperationsStandFirstInTheirNumberedSlots)
{
    uint32_t const firstEntry = 0;
    std::vector<TestKit::Slot> const table = {
        slot(1, "incRef", &RefCount::incRef),         slot(2, "decRef", &RefCount::decRef),
        slot(3, "lockRef", &RefCount::lockRef),       slot(4, "unlockRef", &RefCount::unlockRef),
        slot(5, "counterRef", &RefCount::counterRef), slot(6, "obj", &RefCount::obj),
        slot(7, "insWeakRef", &RefCount::insWeakRef), slot(8, "delWeakRef", &RefCount::delWeakRef),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::SlotNumbering { 1, firstEntry }, table), std::vector<std::string>());
}

TEST(RuntimeSlots, StringOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "toUpper", &String::toUpper),
        slot(2, "toLower", &String::toLower),
        slot(3, "sub(start, count)", member<Ref<String>(uint32_t, uint32_t)>(&String::sub)),
        slot(4, "sub(start)", member<Ref<String>(uint32_t)>(&String::sub)),
        slot(5, "insert(char)", member<Ref<String>(char, uint32_t)>(&String::insert)),
        slot(6, "append(char)", member<Ref<String>(char)>(&String::append)),
        slot(7, "insert(text)", member<Ref<String>(char const*, uint32_t)>(&String::insert)),
        slot(8, "append(text)", member<Ref<String>(char const*)>(&String::append)),
        slot(9, "insert(String)", member<Ref<String>(Ref<String>, uint32_t)>(&String::insert)),
        slot(10, "append(String)", member<Ref<String>(Ref<String>)>(&String::append)),
        slot(11, "length", &String::length),
        slot(12, "isEmpty", &String::isEmpty),
        slot(13, "find(String)", member<uint32_t(Ref<String>, uint32_t)>(&String::find)),
        slot(14, "find(char)", member<uint32_t(char, uint32_t)>(&String::find)),
        slot(15, "findLast(String)", member<int32_t(Ref<String>, uint32_t)>(&String::findLast)),
        slot(16, "findLast(char)", member<int32_t(char, uint32_t)>(&String::findLast)),
        slot(17, "equals(text)", member<bool(char const*)>(&String::equals)),
        slot(18, "equals(String)", member<bool(Ref<String>)>(&String::equals)),
        slot(19, "compare(String)", member<uint32_t(Ref<String>)>(&String::compare)),
        slot(20, "compare(text)", member<uint32_t(char const*)>(&String::compare)),
        slot(21, "at", &String::at),
        slot(22, "write", &String::write),
        slot(23, "copyTo", &String::copyTo),
        slot(24, "cstrFrom", &String::cstrFrom),
        slot(25, "cstr", &String::cstr),
        slot(26, "copy", &String::copy),
        slot(27, "clear", &String::clear),
        slot(28, "insertInPlace(char)", member<Ref<String>(char, uint32_t)>(&String::insertInPlace)),
        slot(29, "insertInPlace(text)", member<Ref<String>(char const*, uint32_t)>(&String::insertInPlace)),
        slot(30, "insertInPlace(String)", member<Ref<String>(Ref<String>, uint32_t)>(&String::insertInPlace)),
        slot(31, "toUpperInPlace", &String::toUpperInPlace),
        slot(32, "toLowerInPlace", &String::toLowerInPlace),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}

TEST(RuntimeSlots, ThdOperationsStandInTheirNumberedSlots)
{
    std::vector<TestKit::Slot> const table = {
        slot(1, "start", &Thd::start),
        slot(2, "cancel", &Thd::cancel),
        slot(3, "id", &Thd::id),
        slot(4, "wait(milliseconds)", member<bool(uint32_t)>(&Thd::wait)),
        slot(5, "wait", member<void()>(&Thd::wait)),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntry<Object>(), table), std::vector<std::string>());
}
