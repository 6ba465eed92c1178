/*
 * Tests the handle table on its own, with no kernel attached. A handle carries a generation in its
 * upper half and a slot in its lower half. The tests follow both through adding, growing, removing
 * and iterating. One object is added many times, so its reference count is the creator's one plus
 * one for each slot that holds it.
 */
#include "hostkernel/base/ObjDb.h"

#include <gtest/gtest.h>
#include <vector>

using namespace HostKernel;

namespace {

// Adds one to the caller's counter when destroyed. The counter must outlive the object, so the
// tests declare it before the table.
class Counted : public _RefObj {
public:
    explicit Counted(int* destroyed)
        : _RefObj(kindSem)
        , destroyedCount(destroyed)
    {
    }
    ~Counted() override { ++*destroyedCount; }
    int* destroyedCount;
};

}

TEST(ObjDb, FreshTableHandsOutHighSlotsFirstWithGenerationOne)
{
    int destroyed = 0;
    _ObjDb table;
    auto* object = new Counted(&destroyed);
    EXPECT_EQ(table.liveCount(), 0u);
    EXPECT_EQ(table.next(0), 0u);
    std::vector<uint32_t> handles;
    for (int i = 0; i < 15; ++i)
        handles.push_back(table.add(object));
    // The first handle is 0x1000F and the fifteenth 0x10001. Slot 0 is not handed out, so 16 slots
    // hold 15 objects.
    for (uint32_t i = 0; i < 15; ++i)
        EXPECT_EQ(handles[i], 0x10000u | (15 - i));
    EXPECT_EQ(table.liveCount(), 15u);
    EXPECT_EQ(table.currentCapacity(), 16u);
    // The 16th add grows the table to 32 and takes the highest new slot.
    EXPECT_EQ(table.add(object), 0x1001Fu);
    EXPECT_EQ(table.currentCapacity(), 32u);
    EXPECT_EQ(table.add(object), 0x1001Eu);
    // Every slot still names the object after growing.
    for (uint32_t handle : handles)
        EXPECT_EQ(table.peek(handle), object);
    object->release();
    EXPECT_EQ(destroyed, 0); // the table holds it
}

TEST(ObjDb, RemovedSlotComesBackWithNewGenerationAndStaleHandleFails)
{
    int destroyed = 0;
    _ObjDb table;
    auto* object = new Counted(&destroyed);
    EXPECT_EQ(table.add(object), 0x1000Fu);
    table.remove(0x1000F);
    EXPECT_EQ(table.liveCount(), 0u);
    EXPECT_EQ(table.add(object), 0x2000Fu);
    EXPECT_EQ(table.get(0x1000F), nullptr);
    _RefObj* got = table.get(0x2000F);
    ASSERT_EQ(got, object);
    // One reference each for the creator, the table and the get() above.
    EXPECT_EQ(object->referenceCount(), 3u);
    got->release();
    // A stale or foreign handle removes nothing.
    table.remove(0x1000F);
    table.remove(0x2000E);
    table.remove(0);
    EXPECT_EQ(table.liveCount(), 1u);
    object->release();
    EXPECT_EQ(destroyed, 0);
    table.remove(0x2000F);
    EXPECT_EQ(destroyed, 1);
}

TEST(ObjDb, NextVisitsUsedSlotsInOrder)
{
    int destroyed = 0;
    _ObjDb table;
    auto* object = new Counted(&destroyed);
    uint32_t a = table.add(object); // slot 15
    uint32_t b = table.add(object); // slot 14
    uint32_t c = table.add(object); // slot 13
    table.remove(b);
    // Slot 13 comes first, then 15, because 14 was emptied.
    EXPECT_EQ(table.next(0), c);
    EXPECT_EQ(table.next(c), a);
    EXPECT_EQ(table.next(a), 0u);
    object->release();
}

TEST(ObjDb, GrowsUpTo32768SlotsAndThenRefuses)
{
    int destroyed = 0;
    {
        _ObjDb table;
        auto* object = new Counted(&destroyed);
        for (uint32_t i = 0; i < 32767; ++i)
            ASSERT_NE(table.add(object), 0u) << i;
        EXPECT_EQ(table.currentCapacity(), 32768u);
        EXPECT_EQ(table.liveCount(), 32767u);
        EXPECT_EQ(table.add(object), 0u);
        // 32767 references from the table and one from the creator: the refused add left none
        // behind.
        EXPECT_EQ(object->referenceCount(), 32768u);
        object->release();
    }
    // The table drops its references when it goes.
    EXPECT_EQ(destroyed, 1);
}
