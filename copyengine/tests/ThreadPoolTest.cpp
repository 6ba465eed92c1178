#include "copyengine/ThreadPool.h"
#include "copyengine/MemCompareJob.h"
#include "copyengine/PoolJob.h"

#include "runtime/WeakRef.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Appends its letter to a shared journal; optionally waits at a gate first.
class JournalJob final : public PoolJob {
public:
    JournalJob(char letter, std::string& journal, std::mutex& mutex)
        : m_letter(letter)
        , m_journal(journal)
        , m_mutex(mutex)
    {
    }

    void close() { m_gateOpen = false; }
    void open()
    {
        std::lock_guard<std::mutex> hold(m_gateMutex);
        m_gateOpen = true;
        m_gate.notify_all();
    }
    bool waitUntilEntered()
    {
        std::unique_lock<std::mutex> hold(m_gateMutex);
        return m_gate.wait_for(hold, std::chrono::seconds(10), [&] { return m_entered; });
    }

protected:
    void work() override
    {
        {
            std::unique_lock<std::mutex> hold(m_gateMutex);
            m_entered = true;
            m_gate.notify_all();
            m_gate.wait(hold, [&] { return m_gateOpen; });
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        m_journal += m_letter;
    }

private:
    char m_letter;
    std::string& m_journal;
    std::mutex& m_mutex;
    std::mutex m_gateMutex;
    std::condition_variable m_gate;
    bool m_gateOpen = true;
    bool m_entered = false;
};

class ThreadPoolTest : public ::testing::Test {
protected:
    void SetUp() override { FakeKernel::start().reset(); }

    Ref<JournalJob> job(char letter) { return Ref<JournalJob>(new JournalJob(letter, journal, mutex)); }

    std::string recorded()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return journal;
    }

    // The workers drop the pool as they end, so the last count goes with them.
    static bool endsWithin10s(WeakRef<ThreadPool>& pool)
    {
        for (int i = 0; i < 1000 && pool.isAlive(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !pool.isAlive();
    }

    std::string journal;
    std::mutex mutex;
};

TEST_F(ThreadPoolTest, OneWorkerRunsJobsInTheOrderTheyCame)
{
    Ref<ThreadPool> pool = ThreadPool::create(1);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->workerCount(), 1u);
    // The gate holds the worker until A, B and C are all queued.
    Ref<JournalJob> gate = job('G');
    gate->close();
    gate->submit(pool);
    ASSERT_TRUE(gate->waitUntilEntered());
    Ref<JournalJob> a = job('A'), b = job('B'), c = job('C');
    a->submit(pool);
    b->submit(pool);
    c->submit(pool);
    gate->open();
    gate->wait();
    a->wait();
    b->wait();
    c->wait();
    EXPECT_EQ(recorded(), "GABC");
    pool->shutdown();
}

TEST_F(ThreadPoolTest, ShutdownEndsIdleWorkersAndLaterJobsNeverRun)
{
    WeakRef<ThreadPool> watched;
    {
        Ref<ThreadPool> pool = ThreadPool::create(3);
        ASSERT_TRUE(pool);
        watched.set(pool.get());
        pool->shutdown();
        EXPECT_EQ(pool->workerCount(), 0u);
        pool->add(Ref<Exec>(job('X')));
    }
    EXPECT_TRUE(endsWithin10s(watched));
    EXPECT_EQ(recorded(), "");
}

TEST_F(ThreadPoolTest, ARunningJobIsFinishedBeforeItsWorkerEnds)
{
    WeakRef<ThreadPool> watched;
    Ref<JournalJob> held = job('H');
    {
        Ref<ThreadPool> pool = ThreadPool::create(1);
        ASSERT_TRUE(pool);
        watched.set(pool.get());
        held->close();
        held->submit(pool);
        ASSERT_TRUE(held->waitUntilEntered());
        pool->add(Ref<Exec>(job('Q')));
        pool->shutdown();
    }
    held->open();
    held->wait();
    EXPECT_TRUE(endsWithin10s(watched));
    EXPECT_EQ(recorded(), "H");
}

TEST_F(ThreadPoolTest, AJobRunWithoutPoolHasEndedWhenSubmitReturns)
{
    Ref<JournalJob> direct = job('D');
    direct->submit(Ref<ThreadPool>());
    direct->wait();
    EXPECT_EQ(recorded(), "D");
}

// The whole length is compared; with a block size the blocks that differ are
// counted, a short last part as one.
TEST_F(ThreadPoolTest, MemCompareJobComparesTheWholeLength)
{
    Ref<ThreadPool> pool = ThreadPool::create(2);
    ASSERT_TRUE(pool);
    Ref<MemCompareJob> compare = MemCompareJob::create();
    ASSERT_TRUE(compare);
    uint8_t first[4096], second[4096];
    std::memset(first, 0x5A, sizeof first);
    struct Case {
        bool withPool;
        std::vector<int> differAt;
        uint32_t length;
        uint32_t blockSize; // 0: none given
        bool equal;
        uint32_t differing;
    } const cases[] = {
        { true, {}, 4096, 0, true, 0 },
        { true, { 4095 }, 4096, 0, false, 0 },
        { false, { 0 }, 4096, 0, false, 0 },
        { false, {}, 4096, 512, true, 0 },
        { true, { 4095 }, 4096, 512, false, 1 },
        { false, { 0, 511, 1024, 1535 }, 4096, 512, false, 2 },
        { true, { 0, 4000 }, 4000, 512, false, 1 },
        { false, { 3999 }, 4000, 512, false, 1 },
    };
    for (Case const& item : cases) {
        std::memcpy(second, first, sizeof second);
        for (int at : item.differAt)
            second[at] ^= 1;
        compare->set(first, second, item.length);
        compare->setBlockSize(item.blockSize);
        compare->submit(item.withPool ? pool : Ref<ThreadPool>());
        compare->wait();
        EXPECT_EQ(compare->equal(), item.equal) << item.differAt.size();
        EXPECT_EQ(compare->differingBlocks(), item.differing) << item.differAt.size();
    }
    pool->shutdown();
}

}
