// Runs in a program of its own: it sees the calls of the process's one start-up.
#include "runtime/KernelCall.h"
#include "runtime/Mem.h"
#include "runtime/RefLock.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

namespace {

TEST(RuntimeStartTest, StoresTheTableThenMakesTheHeapLockAndTheReferenceLock)
{
    FakeKernel& kernel = FakeKernel::start();
    EXPECT_EQ(KernelCall::table(), kernel.table());
    EXPECT_EQ(refLockReady, 1);
    // Probed on an x86 processor with MMX.
    EXPECT_EQ(mmxAvailable, 1);

    auto calls = kernel.calls();
    ASSERT_EQ(calls.size(), 3u);
    // The heap lock's objects need the first heap page before the heap lock exists.
    EXPECT_EQ(calls[0].number, uint32_t(KernelCall::vmemCommit));
    EXPECT_EQ(calls[0].inWord(32), 4096u);
    EXPECT_EQ(calls[0].inWord(36), 0u);
    // One semaphore for the heap lock, one for the reference lock, both at count 0.
    EXPECT_EQ(calls[1].number, uint32_t(KernelCall::createSem));
    EXPECT_EQ(calls[1].inWord(152), 0u);
    EXPECT_EQ(calls[2].number, uint32_t(KernelCall::createSem));
    EXPECT_EQ(calls[2].inWord(152), 0u);
}

}
