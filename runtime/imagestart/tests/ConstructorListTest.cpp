#include "runtime/imagestart/ImageEntry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string order;
void first()
{
    order += 'a';
}
void second()
{
    order += 'b';
}
void third()
{
    order += 'c';
}

using Constructor = void (*)();

Constructor fromCount(unsigned long count)
{
    return reinterpret_cast<Constructor>(count);
}

// The linker writes either the count or -1 followed by a null-terminated list;
// both run every constructor once, last linked first.
TEST(ImageStartConstructors, RunsEveryEntryOfBothListForms)
{
    Constructor terminated[] = { fromCount(static_cast<unsigned long>(-1)), first, second, third, nullptr };
    order.clear();
    ImageStart::runConstructorList(terminated);
    EXPECT_EQ(order, "cba");

    Constructor counted[] = { fromCount(2), first, second, nullptr };
    order.clear();
    ImageStart::runConstructorList(counted);
    EXPECT_EQ(order, "ba");

    Constructor empty[] = { fromCount(static_cast<unsigned long>(-1)), nullptr };
    order.clear();
    ImageStart::runConstructorList(empty);
    EXPECT_EQ(order, "");
}

}
