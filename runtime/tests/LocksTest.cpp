/*
 * Runs the recursive monitor and the counting semaphore with real threads on top of the fake
 * kernel. Lock results show the depth at which a thread holds the monitor, plain counters show
 * whether two threads were ever inside together, and semaphore waits are tried with no, a short
 * and an unlimited timeout. Threads are waited for before their results are judged.
 */
#include "runtime/Mon.h"
#include "runtime/Sem.h"
#include "runtime/Thd.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/tests/support/ThreadBody.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

class LocksTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.reset(); }

    FakeKernel& kernel = FakeKernel::start();
};

TEST_F(LocksTest, MonIsRecursiveAndHeldUntilTheLastUnlock)
{
    Ref<Mon> monitor = Mon::create();
    ASSERT_TRUE(monitor);
    kernel.clearCalls();
    EXPECT_EQ(monitor->lock(), 1u);
    EXPECT_EQ(monitor->lock(), 2u);
    EXPECT_EQ(monitor->lock(), 3u);
    // Uncontended locking costs no kernel wait.
    EXPECT_EQ(kernel.waitCount(), 0u);

    std::atomic<bool> entered { false };
    Ref<Thd> other = startThread([&] {
        EXPECT_EQ(monitor->lock(), 1u);
        entered = true;
        monitor->unlock();
    });
    // Two of three levels are given back, so the monitor still belongs to this thread; the pause
    // gives the other one time to get in if it wrongly could.
    monitor->unlock();
    monitor->unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered.load());
    monitor->unlock();
    EXPECT_TRUE(other->wait(5000));
    EXPECT_TRUE(entered.load());
    // The owner may lock afresh afterwards.
    EXPECT_EQ(monitor->lock(), 1u);
    monitor->unlock();
}

TEST_F(LocksTest, AMonHoldKeepsTheMonitorForItsScopeOnly)
{
    Ref<Mon> monitor = Mon::create();
    ASSERT_TRUE(monitor);
    {
        Mon::Hold outer(*monitor);
        {
            Mon::Hold inner(*monitor);
            // The two holds account for levels 1 and 2, so a lock by hand makes 3. It needs its
            // own unlock, as the holds give back only their own levels.
            EXPECT_EQ(monitor->lock(), 3u);
            monitor->unlock();
        }
        // The inner hold has ended and given back one level, so this lock is the second again.
        EXPECT_EQ(monitor->lock(), 2u);
        monitor->unlock();
    }
    // Free again: another thread takes it at once.
    std::atomic<bool> entered { false };
    Ref<Thd> other = startThread([&] {
        Mon::Hold hold(*monitor);
        entered = true;
    });
    EXPECT_TRUE(other->wait(5000));
    EXPECT_TRUE(entered.load());
}

TEST_F(LocksTest, MonKeepsOneOwnerAmongManyThreads)
{
    Ref<Mon> monitor = Mon::create();
    constexpr int threads = 6;
    constexpr int rounds = 400;
    int counter = 0; // guarded by the monitor only
    // Counts the threads between lock and unlock. It is a plain int like the counter: with one
    // owner at a time it goes from 0 to 1 and back.
    int inside = 0;
    std::atomic<int> overlaps { 0 };
    std::vector<Ref<Thd>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(startThread([&] {
            for (int i = 0; i < rounds; ++i) {
                // Locking twice makes a monitor that opens at the first of two unlocks, or loses
                // its depth under contention, show up as an overlap or a lost count.
                monitor->lock();
                monitor->lock();
                if (++inside != 1)
                    ++overlaps;
                ++counter;
                --inside;
                monitor->unlock();
                monitor->unlock();
            }
        }));
    }
    for (auto& worker : workers)
        EXPECT_TRUE(worker->wait(20000));
    // 6 * 400 = 2400; the workers are done, so the counter is read without the monitor.
    EXPECT_EQ(counter, threads * rounds);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST_F(LocksTest, SemCountsAndTimesOut)
{
    Ref<Sem> semaphore = Sem::create(2);
    ASSERT_TRUE(semaphore);
    EXPECT_TRUE(semaphore->wait(0));
    EXPECT_TRUE(semaphore->wait(0));
    auto before = std::chrono::steady_clock::now();
    // Both counts are used up, so this wait has to run its 40 ms; the check below grants 5 ms for
    // timer inaccuracy.
    EXPECT_FALSE(semaphore->wait(40));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(35));
    semaphore->signal();
    // The wait that timed out must not have used a count, or the one signal would not be enough
    // here.
    EXPECT_TRUE(semaphore->wait(0));
}

TEST_F(LocksTest, SemWakesAThreadThatWaitsWithoutEnd)
{
    Ref<Sem> ping = Sem::create(0);
    Ref<Sem> pong = Sem::create(0);
    std::atomic<int> rounds { 0 };
    Ref<Thd> partner = startThread([&] {
        for (int i = 0; i < 50; ++i) {
            // Waits without a timeout, so a lost signal would leave the partner asleep; the main
            // thread notices through its own 5000 ms limits. As it waits for pong before the next
            // ping, the two take turns for 50 rounds.
            ping->wait();
            ++rounds;
            pong->signal();
        }
    });
    for (int i = 0; i < 50; ++i) {
        ping->signal();
        EXPECT_TRUE(pong->wait(5000));
    }
    EXPECT_TRUE(partner->wait(5000));
    EXPECT_EQ(rounds.load(), 50);
}

}
