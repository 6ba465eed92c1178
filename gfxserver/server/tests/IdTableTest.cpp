/*
 * Checks which ids the table hands out, in what order it reuses them and when it lets go of its
 * objects, with objects that keep count of how many are alive.
 */
#include "gfxserver/server/IdTable.h"

#include "gfxserver/server/tests/support/FakeSharedMemory.h"

#include <gtest/gtest.h>

namespace {

class Counted final : public Object {
public:
    explicit Counted(int& alive)
        : m_alive(alive)
    {
        ++m_alive;
    }
    ~Counted() override { --m_alive; }

private:
    int& m_alive;
};

}

TEST(IdTable, HandsOutIdsDownwardsAndGrowsOnTheSixteenthInsert)
{
    Ref<IdTable> table = IdTable::create(false);
    int alive = 0;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 16; ++i)
        ids.push_back(table->insert(Ref<Object>(new Counted(alive))));
    EXPECT_EQ(ids.front(), 15u);
    EXPECT_EQ(ids[14], 1u);
    // Id 0 is not handed out, so 15 inserts use up the first 16 places. The next one doubles the
    // capacity and goes on from 31.
    EXPECT_EQ(ids[15], 31u);
    EXPECT_EQ(table->capacity(), 32u);
    EXPECT_EQ(table->insert(Ref<Object>(new Counted(alive))), 30u);
    table->remove(7);
    EXPECT_FALSE(table->lookup(7));
    EXPECT_EQ(alive, 16);
    // The freed 7 is reused before 29, the next id downwards.
    EXPECT_EQ(table->insert(Ref<Object>(new Counted(alive))), 7u);
    EXPECT_FALSE(table->lookup(0));
    EXPECT_FALSE(table->lookup(32));
    EXPECT_EQ(table->nextUsed(0), 1u);
    // Skips the unused ids 16 to 29; 0 means that no further id is in use.
    EXPECT_EQ(table->nextUsed(15), 30u);
    EXPECT_EQ(table->nextUsed(31), 0u);
    table.release();
    EXPECT_EQ(alive, 0);
}

TEST(IdTable, CountedIdsLiveUntilTheLastRelease)
{
    Ref<IdTable> table = IdTable::create(true);
    int alive = 0;
    uint32_t const id = table->insert(Ref<Object>(new Counted(alive)));
    table->addUse(id);
    table->release(id);
    // The insert counts as the first use and addUse as the second, so one release leaves the
    // object alive.
    EXPECT_TRUE(table->lookup(id));
    table->release(id);
    EXPECT_FALSE(table->lookup(id));
    EXPECT_EQ(alive, 0);
    // Releasing an id not in use changes nothing.
    table->release(id);
    table->release(3);
    // Getting 15 and then 14 shows that the surplus releases added no id to the free ones.
    EXPECT_EQ(table->insert(Ref<Object>(new Counted(alive))), id);
    EXPECT_EQ(table->insert(Ref<Object>(new Counted(alive))), 14u);
}
