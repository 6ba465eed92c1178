// The used-area copy to several targets through devices in memory: targets of
// other sizes, a target that is full and is given up at its write error limit,
// verify read errors per target, and devices that report failures of their own.

#include "copyengine/Log.h"
#include "copyengine/keenmove/MultiKeenmoveJob.h"
#include "copyengine/keenmove/MultiKeenmoveTask.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/TableBuilder.h"
#include "platform/oslogfile/FileLog.h"
#include "runtime/Debug.h"
#include "runtime/WeakRef.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Buffers of 16 KiB: copy chunks of 32 blocks.
constexpr uint32_t bufferBytes = 16384;
constexpr uint32_t chunk = 32;
constexpr uint32_t diskBlocks = 4096;
constexpr uint32_t noLimit = 0xFFFFFFFFu;

using kmtest::jobOptions;
using kmtest::On;
using kmtest::patternDisk;

// The first block of [0, blocks) where the copy differs from the source, or blocks.
uint32_t firstDifference(MemoryBlockDev& source, MemoryBlockDev& copy, uint32_t blocks)
{
    for (uint32_t b = 0; b < blocks; ++b) {
        if (std::memcmp(source.block(b), copy.block(b), 512) != 0)
            return b;
    }
    return blocks;
}

bool runToEnd(CopyTask& task)
{
    return kmtest::runToEnd(task, std::chrono::seconds(60));
}

using kmtest::targetList;

class MultiKeenmoveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start().setRecording(false);
        Log::instance()->setLevel(0);
    }
    void TearDown() override { Log::instance()->setLevel(Log::defaultMaxLevel); }
};

struct FullTargetCase {
    char const* name;
    uint32_t targets;
    uint32_t full; // the index of the target that is full after `fullAfter` blocks
    uint32_t fullAfter;
    uint32_t limit;
    bool deferErrors;
    bool overlapIo;
};

std::ostream& operator<<(std::ostream& out, FullTargetCase const& c)
{
    return out << c.name;
}

FullTargetCase const fullTargetCases[] = {
    { "TwoTargetsSecondFull", 2, 1, 1000, 64, false, true },
    { "TwoTargetsFirstFullDeferred", 2, 0, 1000, 64, true, true },
    { "FourTargetsThirdFull", 4, 2, 1000, 64, false, true },
    { "FourTargetsLastFullOneAfterTheOther", 4, 3, 1000, 64, true, false },
    { "FullFromTheStart", 2, 0, 0, 64, false, true },
};

class MultiKeenmoveFullTargetTest : public MultiKeenmoveTest, public ::testing::WithParamInterface<FullTargetCase> {};

// The full target is given up once its write errors reach the limit and gets no
// more requests; every other target is a whole, verified copy.
TEST_P(MultiKeenmoveFullTargetTest, FullTargetIsGivenUpTheOthersFinish)
{
    FullTargetCase const& c = GetParam();
    Ref<MemoryBlockDev> source = patternDisk(diskBlocks);
    std::vector<Ref<MemoryBlockDev>> disks;
    std::vector<Ref<BlockDev>> devices;
    Ref<FaultyBlockDev> full;
    for (uint32_t t = 0; t < c.targets; ++t) {
        disks.push_back(MemoryBlockDev::create(diskBlocks));
        if (t == c.full) {
            full = FaultyBlockDev::create(disks.back());
            full->setFullAfter(c.fullAfter);
            full->recordRequests(true);
            devices.push_back(full);
        } else {
            devices.push_back(disks.back());
        }
    }
    KeenmoveOptions options = jobOptions(bufferBytes, On::verify);
    options.deferErrors = c.deferErrors;
    options.overlapIo = c.overlapIo;
    Ref<MultiKeenmoveJob> job = MultiKeenmoveJob::create(source, targetList(devices), options, c.limit, Ref<PMem>());
    ASSERT_TRUE(job);
    // As the drives' copies run: a later chunk may be under way when one fails.
    job->useTwoWritersPerTarget();
    ASSERT_TRUE(runToEnd(*job));
    EXPECT_EQ(job->plannedBlocks(), diskBlocks);
    EXPECT_EQ(job->getReadErrors(), 0u);
    EXPECT_TRUE(job->isVerified());

    EXPECT_TRUE(job->hasTargetFailed(c.full));
    EXPECT_GE(job->getWriteErrors(c.full), c.limit);
    // Given up within the chunk that reached the limit, and its split retry.
    EXPECT_LT(job->getWriteErrors(c.full), c.limit + chunk);
    EXPECT_EQ(job->blocksWritten(c.full), c.fullAfter);
    EXPECT_EQ(firstDifference(*source, *disks[c.full], diskBlocks), c.fullAfter);
    // Nothing is asked of the given-up target after the chunk that reached the limit
    // (chunks start at multiples of 32 here), not even to read it back.
    uint32_t const lastChunk = (c.fullAfter + c.limit - 1) / chunk * chunk;
    uint32_t const givenUpAt = lastChunk + chunk;
    for (auto const& request : full->requests()) {
        EXPECT_TRUE(request.write) << request.start;
        EXPECT_LT(request.start, givenUpAt) << "request to the given-up target";
    }
    EXPECT_EQ(job->writtenEnd(c.full), lastChunk);
    EXPECT_EQ(job->getVerifyErrors(c.full), 0u);

    for (uint32_t t = 0; t < c.targets; ++t) {
        if (t == c.full)
            continue;
        EXPECT_FALSE(job->hasTargetFailed(t)) << t;
        EXPECT_EQ(job->getWriteErrors(t), 0u) << t;
        EXPECT_EQ(job->getVerifyErrors(t), 0u) << t;
        EXPECT_EQ(job->blocksWritten(t), diskBlocks) << t;
        EXPECT_EQ(job->writtenEnd(t), diskBlocks) << t;
        EXPECT_EQ(firstDifference(*source, *disks[t], diskBlocks), diskBlocks) << t;
    }
    EXPECT_EQ(job->getTotalWriteErrors(), job->getWriteErrors(c.full));
    EXPECT_FALSE(job->hasTargetFailed(c.targets));
    EXPECT_EQ(job->getWriteErrors(c.targets), 0u);
    EXPECT_FALSE(full->isAttached());
}

INSTANTIATE_TEST_SUITE_P(Faults, MultiKeenmoveFullTargetTest, ::testing::ValuesIn(fullTargetCases),
                         [](::testing::TestParamInfo<FullTargetCase> const& info) { return info.param.name; });

// Without a limit the full target stays in the copy: it counts exactly the blocks
// it lacks, and reading it back shows them all as different.
TEST_F(MultiKeenmoveTest, WithoutALimitAFullTargetIsNeverGivenUp)
{
    Ref<MemoryBlockDev> source = patternDisk(diskBlocks);
    Ref<MemoryBlockDev> good = MemoryBlockDev::create(diskBlocks);
    Ref<MemoryBlockDev> fullDisk = MemoryBlockDev::create(diskBlocks);
    Ref<FaultyBlockDev> full = FaultyBlockDev::create(fullDisk);
    full->setFullAfter(1000);
    Ref<MultiKeenmoveJob> job = MultiKeenmoveJob::create(
        source, targetList({ good, full }), jobOptions(bufferBytes, On::verify | On::overlapIo), noLimit, Ref<PMem>());
    ASSERT_TRUE(job);
    ASSERT_TRUE(runToEnd(*job));
    EXPECT_FALSE(job->hasTargetFailed(1));
    EXPECT_EQ(job->getWriteErrors(1), diskBlocks - 1000);
    EXPECT_EQ(job->getVerifyErrors(1), diskBlocks - 1000);
    EXPECT_EQ(job->getVerifyReadErrors(1), 0u);
    EXPECT_EQ(job->getWriteErrors(0) + job->getVerifyErrors(0), 0u);
    EXPECT_EQ(firstDifference(*source, *good, diskBlocks), diskBlocks);
    EXPECT_EQ(firstDifference(*source, *fullDisk, diskBlocks), 1000u);
}

// Each target's first write is held until a second write of that target arrives
// (or a deadline passes): with one target and with several, every target has two
// writes under way at once, and the copies are whole.
TEST_F(MultiKeenmoveTest, EveryTargetHasTwoWritesUnderWayAtOnce)
{
    struct Hold {
        std::mutex lock;
        std::condition_variable arrival;
        uint32_t arrived = 0;
        bool overlapped = false;
    };
    struct Case {
        char const* what;
        uint32_t targets;
        bool severalTargets;
    };
    for (Case const& c : { Case { "one target", 1, false }, Case { "three targets", 3, true } }) {
        SCOPED_TRACE(c.what);
        Ref<MemoryBlockDev> source = patternDisk(diskBlocks);
        std::vector<Ref<MemoryBlockDev>> disks;
        std::vector<Ref<BlockDev>> devices;
        std::vector<std::unique_ptr<Hold>> holds;
        for (uint32_t t = 0; t < c.targets; ++t) {
            disks.push_back(MemoryBlockDev::create(diskBlocks));
            Ref<FaultyBlockDev> device = FaultyBlockDev::create(disks.back());
            holds.push_back(std::make_unique<Hold>());
            Hold& hold = *holds.back();
            device->beforeWrite = [&hold] {
                std::unique_lock<std::mutex> held(hold.lock);
                ++hold.arrived;
                hold.arrival.notify_all();
                if (hold.arrived == 1)
                    hold.overlapped = hold.arrival.wait_for(held, std::chrono::seconds(20),
                                                            [&] { return hold.arrived >= 2; });
            };
            devices.push_back(device);
        }
        Ref<KeenmoveJob> job = c.severalTargets
            ? Ref<KeenmoveJob>(MultiKeenmoveJob::create(source, targetList(devices),
                                                        jobOptions(bufferBytes, On::overlapIo), noLimit, Ref<PMem>()))
            : KeenmoveJob::create(source, devices[0], jobOptions(bufferBytes, On::overlapIo));
        ASSERT_TRUE(job);
        if (c.severalTargets)
            job->useTwoWritersPerTarget();
        ASSERT_TRUE(runToEnd(*job));
        EXPECT_EQ(job->getTotalWriteErrors(), 0u);
        EXPECT_EQ(job->getBlocksDone(), diskBlocks);
        for (uint32_t t = 0; t < c.targets; ++t) {
            EXPECT_TRUE(holds[t]->overlapped) << t;
            EXPECT_EQ(firstDifference(*source, *disks[t], diskBlocks), diskBlocks) << t;
        }
    }
}

// Targets of other sizes: each gets what lies on it, without errors for what does
// not; blocks past the source stay untouched.
TEST_F(MultiKeenmoveTest, EachTargetGetsWhatLiesOnIt)
{
    Ref<MemoryBlockDev> source = patternDisk(diskBlocks);
    Ref<MemoryBlockDev> smaller = MemoryBlockDev::create(3000);
    Ref<MemoryBlockDev> same = MemoryBlockDev::create(diskBlocks);
    Ref<MemoryBlockDev> larger = MemoryBlockDev::create(diskBlocks + 100);
    Ref<MultiKeenmoveJob> job = MultiKeenmoveJob::create(source, targetList({ smaller, same, larger }),
                                                         jobOptions(bufferBytes, On::verify | On::overlapIo), noLimit,
                                                         Ref<PMem>());
    ASSERT_TRUE(job);
    ASSERT_TRUE(runToEnd(*job));
    EXPECT_EQ(job->plannedBlocks(), diskBlocks);
    EXPECT_EQ(job->getTotalWriteErrors(), 0u);
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
    EXPECT_EQ(job->blocksWritten(0), 3000u);
    EXPECT_EQ(job->writtenEnd(0), 3000u);
    EXPECT_EQ(firstDifference(*source, *smaller, 3000), 3000u);
    EXPECT_EQ(firstDifference(*source, *same, diskBlocks), diskBlocks);
    EXPECT_EQ(firstDifference(*source, *larger, diskBlocks), diskBlocks);
    EXPECT_EQ(larger->writtenBlocks().size(), diskBlocks);
    EXPECT_EQ(smaller->writtenBlocks().size(), 3000u);
}

// One target that cannot read a block back: its verify errors include the read
// errors, and the other target is not charged with them.
TEST_F(MultiKeenmoveTest, VerifyErrorsAreCountedPerTarget)
{
    Ref<MemoryBlockDev> source = patternDisk(diskBlocks);
    Ref<MemoryBlockDev> good = MemoryBlockDev::create(diskBlocks);
    Ref<FaultyBlockDev> unreadable = FaultyBlockDev::create(MemoryBlockDev::create(diskBlocks));
    // At 29 in the verify chunk [2976, 3008): the target reads 3 blocks fewer.
    unreadable->failReads(3005, 1);
    Ref<MultiKeenmoveJob> job = MultiKeenmoveJob::create(source, targetList({ good, unreadable }),
                                                         jobOptions(bufferBytes, On::verify | On::overlapIo), noLimit,
                                                         Ref<PMem>());
    ASSERT_TRUE(job);
    ASSERT_TRUE(runToEnd(*job));
    EXPECT_EQ(job->getVerifyReadErrors(1), 3u);
    EXPECT_EQ(job->getVerifyErrors(1), 3u);
    EXPECT_EQ(job->getVerifyErrors(0), 0u);
    EXPECT_EQ(job->getTotalVerifyErrors(), 3u);
}

// Blocks that a device writes only after asking its task what to do.
class ReportingDev final : public FakeBlockDev {
public:
    static Ref<ReportingDev> create(uint32_t blocks, uint32_t reportAt, int32_t code)
    {
        return Ref<ReportingDev>(new ReportingDev(blocks, reportAt, code));
    }

    WeakRef<SettingsErrorHandler> handler;
    std::atomic<bool> reporting { false };
    std::atomic<int> answer { -1 };

protected:
    bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) override
    {
        std::memcpy(buffer, &m_bytes[size_t(start) * 512], size_t(count) * 512);
        return true;
    }
    bool writeBlocks(uint32_t start, uint32_t count, uint8_t const* buffer) override
    {
        if (start + count > m_reportAt && answer.load() < 0) {
            Ref<SettingsErrorHandler> to = handler.lock();
            reporting.store(true);
            bool const goOn = to && to->onSettingsError(m_code);
            answer.store(goOn ? 1 : 0);
            if (!goOn)
                return false;
        }
        std::memcpy(&m_bytes[size_t(start) * 512], buffer, size_t(count) * 512);
        return true;
    }

private:
    ReportingDev(uint32_t blocks, uint32_t reportAt, int32_t code)
        : FakeBlockDev(blocks, 512)
        , m_bytes(size_t(blocks) * 512)
        , m_reportAt(reportAt)
        , m_code(code)
    {
    }
    std::vector<uint8_t> m_bytes;
    uint32_t m_reportAt;
    int32_t m_code;
};

bool waitFor(std::function<bool()> const& condition)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return condition();
}

// A recoverable report pauses the task until it is resumed; the write then goes on.
TEST_F(MultiKeenmoveTest, RecoverableReportPausesUntilResumed)
{
    Ref<MemoryBlockDev> source = patternDisk(diskBlocks);
    Ref<MemoryBlockDev> other = MemoryBlockDev::create(diskBlocks);
    Ref<ReportingDev> reporting = ReportingDev::create(diskBlocks, 2000, 4096);
    Ref<MultiKeenmoveJob> job = MultiKeenmoveJob::create(source, targetList({ other, reporting }),
                                                         jobOptions(bufferBytes, On::verify | On::overlapIo), noLimit,
                                                         Ref<PMem>());
    ASSERT_TRUE(job);
    reporting->handler = WeakRef<SettingsErrorHandler>(job->settingsErrorHandler());
    job->start();
    ASSERT_TRUE(waitFor([&] { return reporting->reporting.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reporting->answer.load(), -1) << "the device waits while the task is paused";
    EXPECT_EQ(job->getErrorCode(), 4096u);
    EXPECT_FALSE(job->isFinished());
    job->resume();
    ASSERT_TRUE(waitFor([&] { return job->isFinished(); }));
    EXPECT_EQ(reporting->answer.load(), 1);
    EXPECT_EQ(job->getTotalWriteErrors(), 0u);
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
}

// A fatal report ends the task and leaves its code.
TEST_F(MultiKeenmoveTest, FatalReportEndsTheTask)
{
    int32_t const storageFailed = int32_t(0x80001004u);
    Ref<MemoryBlockDev> source = patternDisk(diskBlocks);
    Ref<MemoryBlockDev> other = MemoryBlockDev::create(diskBlocks);
    Ref<ReportingDev> reporting = ReportingDev::create(diskBlocks, 2000, storageFailed);
    Ref<MultiKeenmoveJob> job = MultiKeenmoveJob::create(source, targetList({ other, reporting }),
                                                         jobOptions(bufferBytes, On::verify | On::overlapIo), noLimit,
                                                         Ref<PMem>());
    ASSERT_TRUE(job);
    reporting->handler = WeakRef<SettingsErrorHandler>(job->settingsErrorHandler());
    job->start();
    ASSERT_TRUE(waitFor([&] { return job->isFinished(); }));
    EXPECT_EQ(reporting->answer.load(), 0);
    EXPECT_EQ(job->getErrorCode(), 0x80001004u);
    // The copy ended there: nothing of the last chunks reached the other target.
    EXPECT_LT(other->writtenBlocks().size(), 2100u);
}

// The factory: its log file and lines, and the answers of a task that never
// reports the growing of partitions.
TEST_F(MultiKeenmoveTest, TheFactoryLogsItsTargets)
{
    auto log = CaptureOutStrm::create();
    std::string opened;
    static Ref<CaptureOutStrm> captured;
    captured = log;
    FileLog::setFactory([](Ref<String> name, bool, uint32_t) -> Ref<OutStrm> {
        return name ? Ref<OutStrm>(captured) : Ref<OutStrm>();
    });
    Log::instance()->setLevel(Log::defaultMaxLevel);
    Ref<BlockDev> source = patternDisk(diskBlocks);
    // With resize; nothing else on.
    Ref<CopyTask> task = MultiKeenmoveTask::create(
        source, targetList({ MemoryBlockDev::create(3000), MemoryBlockDev::create(diskBlocks + 64) }), bufferBytes,
        false, false, false, true, false);
    EXPECT_FALSE(MultiKeenmoveTask::create(source, targetList({}), bufferBytes, false, false, false, false, false));
    FileLog::setFactory(nullptr);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->getStatus(), CopyStatus::Idle);
    ASSERT_TRUE(runToEnd(*task));
    Log::instance()->setOutput(0, Debug::out());
    Log::instance()->setLevel(0);
    captured.release();
    std::string const text = log->text();
    for (char const* line :
         { "[0 INFO] Source sectors: 1000\r\n", "[0 INFO] Number of targets: 2\r\n",
           "[0 INFO] Number of sectors of target 0: 3000\r\n", "[0 INFO] Number of sectors of target 1: 4160\r\n",
           "[0 INFO] Number of overall sectors: 1000\r\n", "[0 INFO] Write errors: 0\r\n" }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(text.find("Sectors copied"), std::string::npos) << text;
    EXPECT_EQ(task->getStatus(), CopyStatus::Done);
    EXPECT_EQ(task->getBufferBytes(), bufferBytes) << "the buffer size stays after the copy";
}

}

namespace {

// With resize, a last partition that holds no file system the engine grows keeps
// its entry on the larger target too: the space after it goes where it was on
// both targets, and the failed blocks on either side of the entry's end are one
// deferred area, in place on every target.
TEST_F(MultiKeenmoveTest, AnUnknownLastPartitionGrowsOnNoTarget)
{
    Ref<MemoryBlockDev> sourceDisk = patternDisk(diskBlocks);
    std::memset(sourceDisk->block(0), 0, 512);
    putEntry(*sourceDisk, 0, 0, rawEntry(0x83, 64, 2048 - 64));
    sign(*sourceDisk, 0);
    Ref<FaultyBlockDev> source = FaultyBlockDev::create(sourceDisk);
    source->failReads(2047, 1, 1);
    source->failReads(2048, 1, 1);
    Ref<MemoryBlockDev> same = MemoryBlockDev::create(diskBlocks);
    Ref<MemoryBlockDev> larger = MemoryBlockDev::create(2 * diskBlocks);
    Ref<MultiKeenmoveJob> job = MultiKeenmoveJob::create(
        source, targetList({ same, larger }),
        jobOptions(bufferBytes, On::deferErrors | On::verify | On::overlapIo | On::resize), noLimit, Ref<PMem>());
    ASSERT_TRUE(job);
    ASSERT_TRUE(runToEnd(*job));
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
    EXPECT_EQ(job->getGrowthDeclined(), GrowthDeclined::fileSystemNotGrown);
    ASSERT_EQ(job->deferredRanges().count(), 1u);
    BadRangeList::Range const failed = job->deferredRanges().get(0);
    EXPECT_EQ(failed.first, 2016u);
    EXPECT_GT(failed.last, 2048u);
    TargetDeltas const& deltas = job->targetDeltas();
    EXPECT_EQ(deltas.delta(failed.tag, 0), 0u);
    EXPECT_EQ(deltas.delta(failed.tag, 1), 0u);

    EXPECT_EQ(firstDifference(*sourceDisk, *same, diskBlocks), diskBlocks);
    EXPECT_EQ(firstDifference(*sourceDisk, *larger, diskBlocks), diskBlocks);
    uint8_t const zeros[512] = {};
    for (uint32_t b = diskBlocks; b < 2 * diskBlocks; ++b)
        ASSERT_EQ(std::memcmp(larger->block(b), zeros, 512), 0) << "block " << b;
}

}
