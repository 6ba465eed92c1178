/*
 * Exercises a list of counted string references: insertion at an index, deletion, removal by item
 * and copying. Order is checked through a helper that shrinks the list to one letter per entry,
 * and ownership through the strings' own reference counts. Each test starts the fake kernel before
 * it makes a list.
 */
#include "runtime/TList.h"
#include "runtime/String.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string joined(Ref<TList<Ref<String>>> const& list)
{
    std::string result;
    for (uint32_t i = 0; i < list->count(); ++i) {
        Ref<String> item = list->get(i);
        result += item ? std::string(1, item->at(0)) : "-";
    }
    return result;
}

}

TEST(TList, InsertsAtAnIndexUpToTheCount)
{
    FakeKernel::start();
    Ref<TList<Ref<String>>> list = TList<Ref<String>>::create();
    EXPECT_TRUE(list->ins(0, String::create("b")));
    EXPECT_TRUE(list->ins(1, String::create("d")));
    EXPECT_TRUE(list->ins(0, String::create("a")));
    EXPECT_TRUE(list->ins(2, String::create("c")));
    // With four entries, index 4 would append; 9 lies past the end, so the insert is refused and
    // the order stays as it was.
    EXPECT_FALSE(list->ins(9, String::create("x")));
    EXPECT_EQ(joined(list), "abcd");
    for (uint32_t i = 0; i < 20; ++i)
        list->ins(list->count(), String::create("e"));
    EXPECT_EQ(list->count(), 24u);
    EXPECT_FALSE(list->get(24));
}

TEST(TList, HoldsACountedReferenceUntilRemoved)
{
    FakeKernel::start();
    Ref<TList<Ref<String>>> list = TList<Ref<String>>::create();
    Ref<String> item = String::create("x");
    list->ins(0, item);
    list->ins(0, String::create("y"));
    EXPECT_EQ(item->counterRef(), 2u);
    // The copy shares the strings instead of cloning them, so the count rises from 2 (item and
    // list) to 3.
    Ref<TList<Ref<String>>> copy = list->copy();
    EXPECT_EQ(item->counterRef(), 3u);
    list->del(1);
    EXPECT_EQ(item->counterRef(), 2u);
    EXPECT_EQ(joined(list), "y");
    EXPECT_TRUE(copy->remove(item));
    EXPECT_FALSE(copy->remove(item));
    EXPECT_EQ(item->counterRef(), 1u);
    list->del(5);
    EXPECT_EQ(list->count(), 1u);
}
