// Id order and growth of the client table.
#include "loader/server/ClientTable.h"
#include "loader/server/BinaryClient.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// The process number is only a mark: tests read it back through processId() to see which record an
// id leads to.
Ref<BinaryClient> client(uint32_t process)
{
    Ref<BinaryClient> made = BinaryClient::create(process);
    EXPECT_TRUE(made);
    return made;
}

}

TEST(ClientTable, handsOutFifteenDownToOneThenGrowsToThirtyTwo)
{
    FakeKernel::start();
    Ref<ClientTable> table = ClientTable::create();
    ASSERT_TRUE(table);
    std::vector<uint32_t> ids;
    // Takes 1 to 15 use up capacity 16, as id 0 is kept out; take 16 grows the table to 32 and
    // returns 31, take 17 returns 30.
    for (uint32_t i = 0; i < 17; ++i)
        ids.push_back(table->take(client(100 + i)));
    EXPECT_EQ(ids, (std::vector<uint32_t> { 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 31, 30 }));
    EXPECT_EQ(table->capacity(), 32u);
    // Records survive the growth under their ids; id 0 is never used.
    for (uint32_t i = 0; i < 15; ++i)
        EXPECT_EQ(table->lookup(15 - i)->processId(), 100 + i);
    EXPECT_EQ(table->lookup(31)->processId(), 115u);
    EXPECT_FALSE(table->lookup(0));
    // 29 is within the capacity but not handed out yet; 32 is the first id past it.
    EXPECT_FALSE(table->lookup(29));
    EXPECT_FALSE(table->lookup(32));
    EXPECT_FALSE(table->lookup(0xFFFFFFFFu));
}

TEST(ClientTable, releasedIdsComeBackLastInFirstOut)
{
    FakeKernel::start();
    Ref<ClientTable> table = ClientTable::create();
    ASSERT_TRUE(table);
    for (uint32_t i = 0; i < 4; ++i)
        table->take(client(i));
    table->release(13);
    table->release(15);
    // Ids not in use, out of range or 0 change nothing.
    table->release(13);
    table->release(3);
    table->release(0);
    table->release(500);
    EXPECT_FALSE(table->lookup(13));
    // 15 was released after 13, so it comes back first. 12 is still held, so the third take gets
    // 11; if the second release of 13 had counted, 13 would come again here.
    EXPECT_EQ(table->take(client(7)), 15u);
    EXPECT_EQ(table->take(client(8)), 13u);
    EXPECT_EQ(table->take(client(9)), 11u);
    EXPECT_EQ(table->lookup(15)->processId(), 7u);
}

TEST(ClientTable, growsAgainAfterEveryIdWasTaken)
{
    FakeKernel::start();
    Ref<ClientTable> table = ClientTable::create();
    ASSERT_TRUE(table);
    for (uint32_t i = 0; i < 31; ++i)
        table->take(client(i));
    // The 31 takes before used ids 15 to 1 and 31 to 16.
    EXPECT_EQ(table->take(client(99)), 63u);
    EXPECT_EQ(table->capacity(), 64u);
    table->release(63);
    EXPECT_EQ(table->take(client(98)), 63u);
    EXPECT_EQ(table->take(client(97)), 62u);
}
