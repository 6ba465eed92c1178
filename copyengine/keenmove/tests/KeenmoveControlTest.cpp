// The used-area copy task driven through CopyTask: its states, pause, resume and
// cancel, a second start, the throttle and the per-target answers.

#include "copyengine/Log.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/Debug.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t bufferBytes = 16384;
constexpr uint32_t diskBlocks = 4096;

// Blocks in memory whose reads past the first 256 blocks wait while the gate is
// closed (the plan reads only the first blocks).
class GatedMemoryDev final : public FakeBlockDev {
public:
    static Ref<GatedMemoryDev> create(uint32_t blocks) { return Ref<GatedMemoryDev>(new GatedMemoryDev(blocks)); }

    static constexpr uint32_t gatedFrom = 256;
    std::atomic<bool> open { true };
    std::atomic<uint32_t> waiting { 0 };
    uint8_t* block(uint32_t n) { return m_bytes.data() + size_t(n) * 512; }

protected:
    bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) override
    {
        if (start >= gatedFrom) {
            ++waiting;
            while (!open.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --waiting;
        }
        std::memcpy(buffer, block(start), size_t(count) * 512);
        return true;
    }
    bool writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer) override
    {
        std::memcpy(block(start), buffer, size_t(count) * 512);
        return true;
    }

private:
    explicit GatedMemoryDev(uint32_t blocks)
        : FakeBlockDev(blocks, 512)
        , m_bytes(size_t(blocks) * 512)
    {
        for (size_t i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = uint8_t(i / 512 * 3 + i % 509 + 1);
    }
    std::vector<uint8_t> m_bytes;
};

template <class Condition> bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class KeenmoveControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start().setRecording(false);
        Log::instance()->setLevel(0);
        source = GatedMemoryDev::create(diskBlocks);
        target = MemoryBlockDev::create(diskBlocks);
    }
    void TearDown() override
    {
        source->open = true;
        if (job) {
            job->pause();
            job->cancel();
            waitFor([&] { return job->isFinished(); });
        }
        Log::instance()->setLevel(Log::defaultMaxLevel);
    }

    Ref<KeenmoveJob> make(bool verify)
    {
        KeenmoveOptions options = kmtest::jobOptions(bufferBytes, kmtest::On::overlapIo);
        options.verify = verify;
        job = KeenmoveJob::create(source, target, options);
        return job;
    }
    bool copied()
    {
        for (uint32_t b = 0; b < diskBlocks; ++b) {
            if (std::memcmp(source->block(b), target->block(b), 512) != 0)
                return false;
        }
        return true;
    }

    Ref<GatedMemoryDev> source;
    Ref<MemoryBlockDev> target;
    Ref<KeenmoveJob> job;
};

TEST_F(KeenmoveControlTest, StatesFromCreationToTheEnd)
{
    ASSERT_TRUE(make(false));
    EXPECT_EQ(job->getStatus(), CopyStatus::Idle);
    EXPECT_FALSE(job->isFinished());
    EXPECT_FALSE(job->isCopyDone());
    EXPECT_FALSE(job->isTargetTouched());
    // Neither resume nor cancel does anything to a task that never started.
    job->resume();
    job->cancel();
    EXPECT_EQ(job->getStatus(), CopyStatus::Idle);
    EXPECT_FALSE(job->isFinished());

    source->open = false;
    job->start();
    ASSERT_TRUE(waitFor([&] { return job->getStatus() == CopyStatus::Copying && source->waiting > 0; }));
    // The chunks before the gate went out to the target.
    EXPECT_TRUE(job->isTargetTouched());
    EXPECT_EQ(job->getBufferBytes(), bufferBytes);
    EXPECT_EQ(job->getBufferBlocks(), bufferBytes / 512);
    // A running task ignores start and cancel.
    job->start();
    job->cancel();
    EXPECT_EQ(job->getStatus(), CopyStatus::Copying);
    source->open = true;
    ASSERT_TRUE(waitFor([&] { return job->isFinished(); }));
    EXPECT_EQ(job->getStatus(), CopyStatus::Done);
    EXPECT_TRUE(job->isCopyDone());
    EXPECT_FALSE(job->isVerified());
    EXPECT_EQ(job->getBufferBytes(), 0u);
    EXPECT_EQ(job->getBlocksDone(), diskBlocks);
    EXPECT_TRUE(copied());

    // Per-target answers: index 0 is the one target.
    EXPECT_EQ(job->blocksWritten(0), diskBlocks);
    EXPECT_EQ(job->writtenEnd(3), diskBlocks);
    EXPECT_FALSE(job->hasTargetFailed(0));
    EXPECT_EQ(job->getWriteErrors(1), 0u);
    EXPECT_EQ(job->getVerifyErrors(1), 0u);
    EXPECT_EQ(job->getVerifyReadErrors(1), 0u);
    EXPECT_EQ(job->getTimeSpent(), 0u);
    EXPECT_EQ(job->getErrorCode(), 0u);
}

TEST_F(KeenmoveControlTest, PauseHoldsTheCopyUntilResumeOrCancel)
{
    ASSERT_TRUE(make(true));
    source->open = false;
    job->start();
    ASSERT_TRUE(waitFor([&] { return job->getStatus() == CopyStatus::Copying && source->waiting > 0; }));
    job->pause();
    source->open = true;
    // The worker stops before its next chunk.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint32_t const held = job->getBlocksDone();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(job->getBlocksDone(), held);
    EXPECT_LT(held, diskBlocks);
    EXPECT_FALSE(job->isFinished());

    job->resume();
    ASSERT_TRUE(waitFor([&] { return job->isFinished(); }));
    EXPECT_TRUE(job->isVerified());
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
    EXPECT_EQ(job->getBufferBytes(), bufferBytes);
    EXPECT_TRUE(copied());

    // Started again after its end, the job runs once more from the plan, and pause
    // then cancel ends it within a pause wait.
    for (uint32_t b = 0; b < diskBlocks; ++b)
        std::memset(target->block(b), 0, 512);
    source->open = false;
    job->start();
    ASSERT_TRUE(waitFor([&] { return job->getStatus() == CopyStatus::Copying && source->waiting > 0; }));
    job->pause();
    job->cancel();
    source->open = true;
    auto const cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return job->isFinished(); }, std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(1000));
    EXPECT_EQ(job->getStatus(), CopyStatus::Done);
    // The blocks before the gate were copied again; the copy stopped there.
    uint32_t const stoppedAt = job->getBlocksDone();
    EXPECT_GE(stoppedAt, GatedMemoryDev::gatedFrom);
    EXPECT_LT(stoppedAt, diskBlocks);
    EXPECT_EQ(std::memcmp(source->block(100), target->block(100), 512), 0);
    std::vector<uint8_t> const zeros(512, 0);
    EXPECT_EQ(std::memcmp(target->block(diskBlocks - 1), zeros.data(), 512), 0);

    job->start();
    ASSERT_TRUE(waitFor([&] { return job->isFinished(); }));
    EXPECT_TRUE(job->isVerified());
    EXPECT_TRUE(copied());
}

TEST_F(KeenmoveControlTest, ThrottleSleepsAfterEveryNthChunk)
{
    // 128 chunks in the copy pass and 128 in the verify pass.
    struct Case {
        uint32_t sleepMs;
        uint32_t every;
        size_t sleeps;
    } const cases[] = { { 3, 4, 64 }, { 3, 0, 0 }, { 0, 4, 0 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sleepMs << " ms every " << c.every);
        FakeKernel& kernel = FakeKernel::start();
        ASSERT_TRUE(make(true));
        job->setThrottle(c.sleepMs, c.every);
        kernel.setRecording(true);
        kernel.clearCalls();
        job->start();
        ASSERT_TRUE(waitFor([&] { return job->isFinished(); }));
        std::vector<uint32_t> sleeps = kernel.sleeps();
        kernel.setRecording(false);
        EXPECT_EQ(size_t(std::count(sleeps.begin(), sleeps.end(), 3u)), c.sleeps);
        EXPECT_TRUE(copied());
    }
}

TEST_F(KeenmoveControlTest, WithoutTransferMemoryNothingIsWrittenAndEveryPlannedBlockCounts)
{
    // Commits of transfer-memory size fail; the heap's pages still come.
    FakeKernel& kernel = FakeKernel::start();
    // No transfer memory of any size.
    kernel.answer(KernelCall::createPMem, [](KernelCallBlock& block) { block.result = 0; });
    auto stream = CaptureOutStrm::create();
    Log::instance()->setLevel(Log::defaultMaxLevel);
    ASSERT_TRUE(Log::instance()->setOutput(0, stream));
    struct Restore {
        FakeKernel& kernel;
        ~Restore()
        {
            kernel.reset();
            kernel.setRecording(false);
            Log::instance()->setOutput(0, Debug::out());
        }
    } const restore { kernel };
    for (bool verify : { false, true }) {
        SCOPED_TRACE(verify ? "with verify" : "without verify");
        stream->pieces.clear();
        ASSERT_TRUE(make(verify));
        job->start();
        ASSERT_TRUE(waitFor([&] { return job->isFinished(); }));
        EXPECT_EQ(job->getStatus(), CopyStatus::Done);
        EXPECT_TRUE(job->isCopyDone());
        EXPECT_EQ(job->getTotalBlocks(), diskBlocks);
        EXPECT_EQ(job->getBlocksDone(), 0u);
        EXPECT_EQ(job->getTotalWriteErrors(), diskBlocks);
        EXPECT_EQ(job->getTotalVerifyErrors(), verify ? diskBlocks : 0u);
        EXPECT_EQ(job->getTotalVerifyReadErrors(), verify ? diskBlocks : 0u);
        EXPECT_EQ(job->getBufferBytes(), 0u);
        std::string const log = stream->text();
        EXPECT_NE(log.find(verify ? "[0 INFO] Copying...\r\n[0 ERROR] Couldn't allocate DMA memory\r\n"
                                    "[0 INFO] Verifying...\r\n[0 ERROR] Couldn't allocate DMA memory\r\n"
                                  : "[0 INFO] Copying...\r\n[0 ERROR] Couldn't allocate DMA memory\r\n"
                                    "[0 INFO] Sectors copied: 0\r\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("DMA memory size"), std::string::npos) << log;
        EXPECT_NE(log.find("[0 INFO] Write errors: 1000\r\n"), std::string::npos) << log;
    }
    std::vector<uint8_t> const zeros(512, 0);
    for (uint32_t b = 0; b < diskBlocks; ++b)
        ASSERT_EQ(std::memcmp(target->block(b), zeros.data(), 512), 0) << b;
}

TEST_F(KeenmoveControlTest, LogsThePlanThePassesAndTheCounters)
{
    auto stream = CaptureOutStrm::create();
    Log::instance()->setLevel(Log::defaultMaxLevel);
    ASSERT_TRUE(Log::instance()->setOutput(0, stream));
    ASSERT_TRUE(make(true));
    job->start();
    ASSERT_TRUE(waitFor([&] { return job->isFinished(); }));
    Log::instance()->setOutput(0, Debug::out());
    EXPECT_EQ(stream->text(),
              "[0 INFO] Initializing...\r\n"
              "[0 INFO] source->blockCount = 1000\r\n"
              "[0 INFO] target->blockCount = 1000\r\n"
              "[0 INFO] Resize: false\r\n"
              "[0 INFO] NoSkip: false\r\n"
              "[0 INFO] Probing for FAT...\r\n"
              "[0 INFO] Probing for NTFS...\r\n"
              "[0 INFO] Filesystem not recognized\r\n"
              "[0 INFO] Allocated sectors: 1000\r\n"
              "[0 INFO] Overall sectors to clone: 1000\r\n"
              "[0 INFO] Copying...\r\n"
              "[0 INFO] DMA memory size: C000\r\n"
              "[0 INFO] Verify: true\r\n"
              "[0 INFO] Verifying...\r\n"
              "[0 INFO] DMA memory size: 10000\r\n"
              "[0 INFO] Sectors copied: 1000\r\n"
              "[0 INFO] Read errors: 0\r\n"
              "[0 INFO] Write errors: 0\r\n"
              "[0 INFO] Verify errors: 0\r\n"
              "[0 INFO] Verify read errors: 0\r\n");
}

}
