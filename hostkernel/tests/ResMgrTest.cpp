/*
 * Checks a trie that maps numeric keys to pointers, with the key width in bits given at
 * construction. A key can be held once: a second insert is refused and keeps the first pointer,
 * while an erased key can be inserted again. The smallest stored key is not necessarily the first
 * one reported, because the walk follows the bits from the low end.
 */
#include "hostkernel/objects/ResMgr.h"
#include "hostkernel/posix/HostTls.h"

#include <gtest/gtest.h>

using namespace HostKernel;

TEST(ResMgr, InsertFindEraseAndDuplicateKey)
{
    _ResMgr trie(32);
    // Only the addresses of these variables are stored and compared, so they need no values.
    int a, b, c;
    EXPECT_TRUE(trie.isEmpty());
    EXPECT_TRUE(trie.insert(5, &a));
    EXPECT_TRUE(trie.insert(0xFFFFFFFF, &b));
    EXPECT_TRUE(trie.insert(0, &c));
    EXPECT_EQ(trie.find(5), &a);
    EXPECT_EQ(trie.find(0xFFFFFFFF), &b);
    EXPECT_EQ(trie.find(0), &c);
    EXPECT_EQ(trie.find(4), nullptr);

    setTlsLastError(0);
    EXPECT_FALSE(trie.insert(5, &b));
    EXPECT_EQ(tlsLastError(), 0x8501u);
    EXPECT_EQ(trie.find(5), &a);

    EXPECT_TRUE(trie.erase(5));
    EXPECT_FALSE(trie.erase(5));
    EXPECT_EQ(trie.find(5), nullptr);
    EXPECT_EQ(trie.find(0), &c);
    EXPECT_TRUE(trie.insert(5, &b));
    EXPECT_EQ(trie.find(5), &b);
}

TEST(ResMgr, FirstTakesChildZeroFirstLowBitFirst)
{
    _ResMgr trie(8);
    int x;
    // Keys are consumed low bit first, so 2 (bit 0 clear) comes before 1.
    EXPECT_TRUE(trie.insert(1, &x));
    EXPECT_TRUE(trie.insert(2, &x));
    uint32_t key = 99;
    ASSERT_TRUE(trie.first(key));
    EXPECT_EQ(key, 2u);
    trie.erase(2);
    ASSERT_TRUE(trie.first(key));
    EXPECT_EQ(key, 1u);
    trie.erase(1);
    EXPECT_FALSE(trie.first(key));
}

TEST(ResMgr, NarrowTrieUsesOnlyItsBits)
{
    // With zero bits there is nothing to branch on, leaving room for the single key 0.
    _ResMgr none(0);
    int x;
    EXPECT_TRUE(none.insert(0, &x));
    EXPECT_EQ(none.find(0), &x);
    EXPECT_FALSE(none.insert(0, &x));
    uint32_t key = 7;
    EXPECT_TRUE(none.first(key));
    EXPECT_EQ(key, 0u);
    EXPECT_TRUE(none.erase(0));
    EXPECT_TRUE(none.isEmpty());
}
