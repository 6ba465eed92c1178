#include "copyengine/image/ImageCopyTaskBase.h"
#include "copyengine/image/FailedImageTask.h"
#include "copyengine/image/ImageError.h"

#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Runs a number of chunks through the checkpoint, then ends; `chunks` 0 runs
// until the pass is stopped.
class ChunkTask final : public ImageCopyTaskBase {
public:
    ChunkTask(uint32_t targets, uint32_t chunks)
        : ImageCopyTaskBase(targets)
        , m_chunks(chunks)
    {
    }

    void run() override
    {
        m_state.store(CopyPass);
        for (uint32_t i = 0; m_chunks == 0 || i < m_chunks; ++i) {
            m_chunkCounter.fetch_add(1);
            done.fetch_add(1);
            if (checkpoint()) {
                stopped.store(true);
                break;
            }
        }
        m_state.store(Ended);
    }

    void setCode(uint32_t index, uint32_t code) { target(index)->errorCode.store(code); }

    std::atomic<uint32_t> done { 0 };
    std::atomic<bool> stopped { false };

private:
    uint32_t m_chunks;
};

// Holds its worker before the first checkpoint until the gate opens, so the
// test can act on the task while the worker is known to be elsewhere.
class GatedTask final : public ImageCopyTaskBase {
public:
    GatedTask()
        : ImageCopyTaskBase(1)
    {
    }

    void run() override
    {
        runs.fetch_add(1);
        while (!gate.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_state.store(CopyPass);
        while (true) {
            done.fetch_add(1);
            if (checkpoint())
                break;
        }
        m_state.store(Ended);
    }

    std::atomic<uint32_t> runs { 0 };
    std::atomic<uint32_t> done { 0 };
    std::atomic<bool> gate { false };
};

bool within10s(std::function<bool()> const& condition)
{
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class ImageCopyTaskBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel = &FakeKernel::start();
        kernel->reset();
    }

    FakeKernel* kernel = nullptr;
};

TEST_F(ImageCopyTaskBaseTest, CancelActsOnlyOnAPausedTask)
{
    Ref<ChunkTask> task(new ChunkTask(1, 0));
    EXPECT_EQ(task->getStatus(), CopyStatus::Idle);
    task->resume(); // before start: no worker, nothing happens
    task->start();
    ASSERT_TRUE(within10s([&] { return task->done.load() > 3; }));
    task->cancel(); // running: ignored
    uint32_t const seen = task->done.load();
    ASSERT_TRUE(within10s([&] { return task->done.load() > seen + 3; }));
    EXPECT_FALSE(task->isFinished());
    EXPECT_EQ(task->getStatus(), CopyStatus::Copying);

    task->pause();
    task->cancel();
    ASSERT_TRUE(within10s([&] { return task->isFinished(); }));
    EXPECT_TRUE(task->stopped.load());
    EXPECT_EQ(task->getStatus(), CopyStatus::Done);
    EXPECT_FALSE(task->isCopyDone());
}

TEST_F(ImageCopyTaskBaseTest, PausedWorkerWaitsUntilResumed)
{
    Ref<ChunkTask> task(new ChunkTask(1, 0));
    task->start();
    ASSERT_TRUE(within10s([&] { return task->done.load() > 0; }));
    task->pause();
    // The worker stops at its next checkpoint and stays there.
    uint32_t held = 0;
    ASSERT_TRUE(within10s([&] {
        uint32_t const before = task->done.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        held = task->done.load();
        return held == before;
    }));
    task->resume();
    ASSERT_TRUE(within10s([&] { return task->done.load() > held; }));
    task->pause();
    task->cancel();
    ASSERT_TRUE(within10s([&] { return task->isFinished(); }));
}

// True when the count stays put over a short look (the worker is held).
bool holds(std::atomic<uint32_t> const& count)
{
    uint32_t const before = count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return count.load() == before;
}

TEST_F(ImageCopyTaskBaseTest, QuickPauseAndResumeLeaveTheNextPauseHolding)
{
    Ref<GatedTask> task(new GatedTask());
    task->start();
    ASSERT_TRUE(within10s([&] { return task->runs.load() == 1; }));
    task->pause();
    task->resume(); // before the worker reached any checkpoint
    task->pause();
    task->gate.store(true);
    ASSERT_TRUE(within10s([&] { return task->done.load() >= 1; }));
    EXPECT_TRUE(holds(task->done));
    EXPECT_EQ(task->done.load(), 1u);
    task->cancel();
    ASSERT_TRUE(within10s([&] { return task->isFinished(); }));
}

TEST_F(ImageCopyTaskBaseTest, SecondStartStartsNoSecondWorker)
{
    Ref<GatedTask> task(new GatedTask());
    task->start();
    task->start();
    ASSERT_TRUE(within10s([&] { return task->runs.load() >= 1; }));
    EXPECT_TRUE(holds(task->runs));
    EXPECT_EQ(task->runs.load(), 1u);
    task->pause();
    task->gate.store(true);
    ASSERT_TRUE(within10s([&] { return task->done.load() >= 1; }));
    task->cancel();
    ASSERT_TRUE(within10s([&] { return task->isFinished(); }));
}

TEST_F(ImageCopyTaskBaseTest, ThrottleSleepsAfterTheChosenChunks)
{
    struct Case {
        uint32_t sleepMs;
        uint32_t every;
        uint32_t chunks;
        uint32_t expectedSleeps; // sleeps of sleepMs; the others only yield
    } const cases[] = { { 20, 0, 6, 6 }, { 0, 1, 6, 0 }, { 7, 2, 6, 3 } };
    for (Case const& item : cases) {
        kernel->reset();
        Ref<ChunkTask> task(new ChunkTask(1, item.chunks));
        task->setThrottle(item.sleepMs, item.every);
        task->start();
        ASSERT_TRUE(within10s([&] { return task->isFinished(); }));
        std::vector<uint32_t> const sleeps = kernel->sleeps();
        uint32_t const long_ = uint32_t(std::count(sleeps.begin(), sleeps.end(), item.sleepMs));
        if (item.sleepMs > 0) {
            EXPECT_EQ(long_, item.expectedSleeps) << item.every;
        }
        EXPECT_TRUE(
            std::all_of(sleeps.begin(), sleeps.end(), [&](uint32_t ms) { return ms == 0 || ms == item.sleepMs; }));
    }
}

TEST_F(ImageCopyTaskBaseTest, CountersAnswerPerTargetAndInTotal)
{
    Ref<ChunkTask> task(new ChunkTask(3, 1));
    EXPECT_EQ(task->getWriteErrors(3), 0u);
    EXPECT_EQ(task->getErrorCode(), 0u);
    task->setCode(1, ImageError::NoSpace);
    task->setCode(2, ImageError::Storage);
    EXPECT_EQ(task->getErrorCode(), ImageError::NoSpace);
    EXPECT_EQ(task->getBufferBlocks(), 1u);
    EXPECT_FALSE(task->getVerify());
    EXPECT_FALSE(task->isVerified());
}

TEST_F(ImageCopyTaskBaseTest, FailedTaskIsFinishedWithItsCode)
{
    Ref<CopyTask> task = FailedImageTask::create(ImageError::NoSpace);
    ASSERT_TRUE(task);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(task->getErrorCode(), ImageError::NoSpace);
        EXPECT_TRUE(task->isFinished());
        EXPECT_FALSE(task->isCopyDone());
        EXPECT_EQ(task->getStatus(), CopyStatus::Done);
        task->start();
    }
}

}
