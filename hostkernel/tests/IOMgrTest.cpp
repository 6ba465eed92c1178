#include "support/KernelTestSupport.h"

#include "hostkernel/objects/IOMgr.h"
#include "hostkernel/posix/HostTls.h"

#include <gtest/gtest.h>

using namespace HostKernel;

// The claim classes are set up by the kernel's start-up (the test environment).
TEST(IOMgr, ClaimsAreExclusiveUnlessBothSidesShare)
{
    ASSERT_NE(KernelTest::table(), nullptr);
    _IOMgr first;
    _IOMgr second;
    ClaimLink* port = first.claim(1, 0x1F0, false);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->key(), 0x1F0u);
    EXPECT_EQ(second.claim(1, 0x1F0, false), nullptr);
    EXPECT_EQ(second.claim(1, 0x1F0, true), nullptr);
    EXPECT_EQ(first.findOwn(1, 0x1F0), port);
    EXPECT_EQ(second.findOwn(1, 0x1F0), nullptr);

    ClaimLink* a = first.claim(2, 0xE0000000u, true);
    ClaimLink* b = second.claim(2, 0xE0000000u, true);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    b->tag = 7;
    EXPECT_EQ(second.findOwnWith(2, 0xE0000000u, 7), b);
    EXPECT_EQ(second.findOwnWith(2, 0xE0000000u, 8), nullptr);
    // The key stays claimed while one holder is left.
    first.release(2, a);
    EXPECT_EQ(first.claim(2, 0xE0000000u, false), nullptr);
    second.release(2, b);
    ClaimLink* exclusive = first.claim(2, 0xE0000000u, false);
    EXPECT_NE(exclusive, nullptr);

    // Listing walks the process's own links of a class.
    EXPECT_EQ(first.list(1, nullptr), port);
    EXPECT_EQ(first.list(1, port), nullptr);

    // A process that goes releases its claims.
    {
        _IOMgr leaving;
        ASSERT_NE(leaving.claim(1, 0x3F6, false), nullptr);
    }
    EXPECT_NE(second.claim(1, 0x3F6, false), nullptr);
}

TEST(IOMgr, ClassesAndWidths)
{
    _IOMgr manager;
    EXPECT_EQ(manager.bitWidth(0), 0u); // the machine reports no value 9 on this host
    EXPECT_EQ(manager.bitWidth(1), 16u);
    EXPECT_EQ(manager.maxValue(1), 0xFFFFu);
    EXPECT_EQ(manager.maxValue(2), 0xFFFFFFFFu);
    EXPECT_EQ(manager.maxValue(0), 0u);
    setTlsLastError(0);
    EXPECT_EQ(manager.claim(3, 1, false), nullptr);
    EXPECT_EQ(tlsLastError(), 0x8484u);
    setTlsLastError(0);
    EXPECT_EQ(manager.claim(1, 0x10000, false), nullptr);
    EXPECT_EQ(tlsLastError(), 0x8484u);
}
