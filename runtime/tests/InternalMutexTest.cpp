/*
 * Checks the runtime's internal mutex through the semaphore calls it makes to a fake kernel. A
 * lock nobody else wants must be taken and released without the kernel, while contending threads
 * must wait there and still lose no update.
 */
#include "runtime/InternalMutex.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class InternalMutexTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(InternalMutexTest, WithoutContentionTheSemaphoreIsNotTouched)
{
    Ref<InternalMutex> mutex = InternalMutex::create();
    auto creates = kernel.callsOf(KernelCall::createSem);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].inWord(152), 0u);
    kernel.clearCalls();
    for (int i = 0; i < 100; ++i) {
        mutex->lock();
        mutex->unlock();
    }
    EXPECT_EQ(kernel.waitCount(), 0u);
    EXPECT_EQ(kernel.signalCount(), 0u);
}

TEST_F(InternalMutexTest, ContendersWaitOnTheSemaphoreAndEveryUpdateLands)
{
    Ref<InternalMutex> mutex = InternalMutex::create();
    kernel.clearCalls();
    uint32_t guarded = 0; // a plain counter: only the mutex protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                mutex->lock();
                // Read and write are kept apart, with a yield between them now and then: a second
                // thread inside would read the same value and one increment would be lost.
                uint32_t seen = guarded;
                if (i % 500 == 0)
                    std::this_thread::yield(); // invite contention
                guarded = seen + 1;
                mutex->unlock();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(guarded, 6u * 20000u);
    EXPECT_GT(kernel.waitCount(), 0u);
    // A surplus signal would let a later waiter through too early, a missing one would leave a
    // thread asleep.
    EXPECT_EQ(kernel.waitCount(), kernel.signalCount());
}

}
