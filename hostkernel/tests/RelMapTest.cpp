/*
 * Checks the bookkeeping of which process is related to which object, first on a single map and
 * then on a set of maps separated by kind. Both ids must be added before a pair can be related.
 * Removing either id drops its pairs and leaves the other side registered. Refused calls return
 * false, and relating a pair twice also sets the thread's last error.
 */
#include "hostkernel/objects/RelMap.h"
#include "hostkernel/posix/HostTls.h"

#include <gtest/gtest.h>
#include <memory>

using namespace HostKernel;

TEST(RelMap, RelateNeedsBothSidesAndRefusesTwice)
{
    _RelMap map;
    EXPECT_FALSE(map.relate(1, 100)); // neither side added
    ASSERT_TRUE(map.addProcess(1));
    EXPECT_FALSE(map.relate(1, 100)); // object missing
    ASSERT_TRUE(map.addObject(100));
    EXPECT_FALSE(map.relate(2, 100)); // process never added
    EXPECT_TRUE(map.relate(1, 100));
    EXPECT_TRUE(map.hasRelation(1, 100));
    // Cleared after the earlier refusals, so the code found below can only come from the
    // duplicate.
    setTlsLastError(0);
    EXPECT_FALSE(map.relate(1, 100));
    EXPECT_EQ(tlsLastError(), 0x8501u);
    EXPECT_FALSE(map.addProcess(1));
    map.unrelate(1, 100);
    EXPECT_FALSE(map.hasRelation(1, 100));
    EXPECT_TRUE(map.relate(1, 100));
}

TEST(RelMap, RemovingEitherSideClearsBothDirections)
{
    _RelMap map;
    for (uint32_t pid : { 1u, 2u })
        ASSERT_TRUE(map.addProcess(pid));
    for (uint32_t oid : { 100u, 200u })
        ASSERT_TRUE(map.addObject(oid));
    ASSERT_TRUE(map.relate(1, 100));
    ASSERT_TRUE(map.relate(1, 200));
    ASSERT_TRUE(map.relate(2, 100));

    // Object 100 is related to both processes, so both pairs must go while process 1 keeps object
    // 200.
    map.removeObject(100);
    EXPECT_FALSE(map.hasRelation(1, 100));
    EXPECT_FALSE(map.hasRelation(2, 100));
    EXPECT_TRUE(map.hasRelation(1, 200));
    // The object id is gone: it must be added again before relating.
    EXPECT_FALSE(map.relate(2, 100));
    ASSERT_TRUE(map.addObject(100));
    EXPECT_TRUE(map.relate(2, 100));

    map.removeProcess(1);
    EXPECT_FALSE(map.hasRelation(1, 200));
    // An id that is added again must start empty; a leftover entry on the object's side would
    // bring the old pair back.
    ASSERT_TRUE(map.addProcess(1));
    EXPECT_FALSE(map.hasRelation(1, 200));
    EXPECT_TRUE(map.hasRelation(2, 100));
}

TEST(RelMap, KindMapsAreSeparateAndBounded)
{
    std::unique_ptr<RelationMaps> maps(RelationMaps::create());
    ASSERT_TRUE(maps);
    ASSERT_TRUE(maps->addProcessAll(0x10005));
    ASSERT_TRUE(maps->addObject(14, 0x1000F));
    // The same object id under two kinds: a relation made for kind 14 would show under 21 if the
    // kinds shared a map.
    ASSERT_TRUE(maps->addObject(21, 0x1000F));
    EXPECT_TRUE(maps->relate(14, 0x10005, 0x1000F));
    EXPECT_TRUE(maps->hasRelation(14, 0x10005, 0x1000F));
    EXPECT_FALSE(maps->hasRelation(21, 0x10005, 0x1000F));
    EXPECT_FALSE(maps->relate(23, 0x10005, 0x1000F));
    EXPECT_FALSE(maps->hasRelation(23, 0x10005, 0x1000F));
    EXPECT_FALSE(maps->addObject(40, 1));
    // Adding a process twice fails and leaves no half-added state behind.
    EXPECT_FALSE(maps->addProcessAll(0x10005));
    EXPECT_TRUE(maps->hasRelation(14, 0x10005, 0x1000F));
    maps->removeProcessAll(0x10005);
    EXPECT_FALSE(maps->hasRelation(14, 0x10005, 0x1000F));
    EXPECT_TRUE(maps->addProcessAll(0x10005));
}
