#include "copyengine/sectorcopy/SectorCopyJob.h"

#include "copyengine/sectorcopy/tests/support/SectorCopyHarness.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t totalBlocks = 2048;
constexpr uint32_t chunkBlocks = 64;

void settle(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

class SectorCopyControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel = &FakeKernel::start();
        stdIoStart();
        StdIO::stdOut(CaptureOutStrm::create());
        ASSERT_TRUE(writePatternImage(dir.path("source.img"), totalBlocks));
    }

    void TearDown() override { StdIO::stdOut(Ref<OutStrm>()); }

    // A slow job that visits every phase: throttled copy and verify, and one bad
    // block in every chunk, each failing read taking 1 ms, for the rescue pass.
    Ref<SectorCopyJob> slowJob(SectorCopyMode mode)
    {
        EXPECT_TRUE(writeFilledImage(dir.path("target.img"), totalBlocks, 0x5A));
        source = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("source.img")));
        for (uint32_t chunk = 0; chunk < totalBlocks / chunkBlocks; ++chunk)
            source->failReads(chunk * chunkBlocks + 20, 1);
        source->setFailureLatency(1);
        target = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("target.img")));
        CopySettings settings;
        settings.mode = mode;
        settings.carefetch = true;
        settings.verify = true;
        auto job = makeJob(source, target, settings);
        job->setThrottle(2, 1);
        return job;
    }

    bool targetIsRescuedCopy()
    {
        auto copied = readWholeFile(dir.path("target.img"));
        std::vector<uint8_t> expected(512);
        for (uint32_t block = 0; block < totalBlocks; ++block) {
            if (block % chunkBlocks == 20)
                std::fill(expected.begin(), expected.end(), 0);
            else
                sourceBlock(block, expected.data());
            if (!std::equal(expected.begin(), expected.end(), copied.begin() + size_t(block) * 512))
                return false;
        }
        return true;
    }

    ScratchDir dir;
    FakeKernel* kernel = nullptr;
    Ref<FaultyBlockDev> source;
    Ref<FaultyBlockDev> target;
};

struct Phase {
    char const* name;
    uint32_t status;
};
Phase const phases[] = { { "copy", CopyStatus::Copying },
                         { "rescue", CopyStatus::Retrying },
                         { "verify", CopyStatus::Verifying } };

TEST_F(SectorCopyControlTest, PauseHoldsEveryPhaseAndResumeFinishesIt)
{
    for (Phase const& phase : phases) {
        for (SectorCopyMode mode : bothModes) {
            std::string const what = std::string(phase.name) + (mode == SectorCopyMode::overlapped ? ", Rushmove" : "");
            auto job = slowJob(mode);
            job->start();
            ASSERT_TRUE(waitFor([&] { return job->getStatus() == phase.status && job->getBlocksDone() > 200; }))
                << what;
            job->pause();
            // The chunk in flight ends, however long a loaded machine takes for it.
            auto const progress = [&] {
                return std::make_pair(job->getBlocksDone(), source->counters().reads + target->counters().reads);
            };
            for (int round = 0; round < 100; ++round) {
                auto const before = progress();
                settle(40);
                if (progress() == before)
                    break;
            }
            uint32_t const held = job->getBlocksDone();
            auto const reads = source->counters().reads + target->counters().reads;
            settle(60);
            EXPECT_EQ(job->getBlocksDone(), held) << what;
            EXPECT_EQ(source->counters().reads + target->counters().reads, reads) << what;
            EXPECT_EQ(job->getStatus(), phase.status) << what;
            EXPECT_FALSE(job->isFinished()) << what;

            job->resume();
            ASSERT_TRUE(waitFor([&] { return job->isFinished(); })) << what;
            EXPECT_TRUE(job->isVerified()) << what;
            EXPECT_EQ(job->getReadErrors(), totalBlocks / chunkBlocks) << what;
            EXPECT_EQ(job->getTotalWriteErrors(), 0u) << what;
            // Each unreadable block reads badly again while verifying.
            EXPECT_EQ(job->getTotalVerifyErrors(), totalBlocks / chunkBlocks) << what;
            EXPECT_TRUE(targetIsRescuedCopy()) << what;
        }
    }
}

TEST_F(SectorCopyControlTest, PauseThenCancelEndsEveryPhase)
{
    for (Phase const& phase : phases) {
        for (SectorCopyMode mode : bothModes) {
            std::string const what = std::string(phase.name) + (mode == SectorCopyMode::overlapped ? ", Rushmove" : "");
            auto job = slowJob(mode);
            job->start();
            ASSERT_TRUE(waitFor([&] { return job->getStatus() == phase.status && job->getBlocksDone() > 200; }))
                << what;
            job->pause();
            job->cancel();
            ASSERT_TRUE(waitFor([&] { return job->isFinished(); }, 2000)) << what;
            // The pass that was cancelled is the last one.
            EXPECT_EQ(job->getStatus(), phase.status) << what;
            EXPECT_TRUE(job->isCopyDone()) << what;
            EXPECT_EQ(job->getBlocksDone(), totalBlocks) << what;
            // Nothing moves after the end.
            auto const writes = target->counters().writes;
            settle(30);
            EXPECT_EQ(target->counters().writes, writes) << what;
        }
    }
}

TEST_F(SectorCopyControlTest, CancelWithoutPauseStopsTheCopyPassAtTheChunk)
{
    auto job = slowJob(SectorCopyMode::overlapped);
    job->start();
    ASSERT_TRUE(waitFor([&] { return job->getStatus() == CopyStatus::Copying && job->getBlocksDone() > 100; }));
    job->cancel();
    ASSERT_TRUE(waitFor([&] { return job->isFinished(); }, 2000));
    EXPECT_EQ(job->getStatus(), CopyStatus::Copying);
    EXPECT_LT(target->counters().blocksWritten, uint64_t(totalBlocks));
}

TEST_F(SectorCopyControlTest, CancelBeforeTheStartEndsTheJobBeforeItWrites)
{
    for (SectorCopyMode mode : bothModes) {
        auto job = slowJob(mode);
        job->cancel();
        job->start();
        ASSERT_TRUE(waitFor([&] { return job->isFinished(); }, 2000)) << mode;
        EXPECT_EQ(job->getStatus(), CopyStatus::Copying) << mode;
        EXPECT_EQ(target->counters().blocksWritten, 0u) << mode;
    }
}

TEST_F(SectorCopyControlTest, WaitForWorkerReturnsWithTheJobsEnd)
{
    auto job = slowJob(SectorCopyMode::overlapped);
    // No worker yet: nothing to wait for.
    EXPECT_FALSE(job->waitForWorker(10000));
    job->start();
    ASSERT_TRUE(waitFor([&] { return job->getStatus() == CopyStatus::Copying && job->getBlocksDone() > 100; }));
    job->pause();
    // A held job does not end, so the wait runs out.
    EXPECT_FALSE(job->waitForWorker(50));
    EXPECT_FALSE(job->isFinished());
    job->resume();
    ASSERT_TRUE(job->waitForWorker(60000));
    EXPECT_TRUE(job->isFinished());
    EXPECT_TRUE(job->isVerified());
    EXPECT_TRUE(targetIsRescuedCopy());
    // Every later wait returns at once.
    EXPECT_TRUE(job->waitForWorker(0));
}

TEST_F(SectorCopyControlTest, ThrottleSleepsAfterEveryNthUnit)
{
    ASSERT_TRUE(writeFilledImage(dir.path("target.img"), totalBlocks, 0));
    CopySettings settings;
    auto job = makeJob(ImageFileBlockDev::open(dir.path("source.img")), ImageFileBlockDev::open(dir.path("target.img")),
                       settings);
    job->setThrottle(3, 4);
    size_t const before = kernel->sleeps().size();
    ASSERT_TRUE(runToEnd(job));
    auto sleeps = kernel->sleeps();
    ASSERT_GE(sleeps.size(), before);
    std::vector<uint32_t> ours(sleeps.begin() + long(before), sleeps.end());
    // 256 units of 8 blocks, a sleep of 3 ms after every fourth.
    EXPECT_EQ(ours, std::vector<uint32_t>(64, 3));

    // Either value 0 switches it off.
    auto quiet = makeJob(ImageFileBlockDev::open(dir.path("source.img")),
                         ImageFileBlockDev::open(dir.path("target.img")), settings);
    quiet->setThrottle(3, 0);
    size_t const later = kernel->sleeps().size();
    ASSERT_TRUE(runToEnd(quiet));
    EXPECT_EQ(kernel->sleeps().size(), later);
}

TEST_F(SectorCopyControlTest, ResumeOnAJobThatRunsDoesNotStopIt)
{
    auto job = slowJob(SectorCopyMode::plain);
    job->setThrottle(0, 0);
    job->resume();
    ASSERT_TRUE(runToEnd(job));
    EXPECT_TRUE(job->isVerified());
    EXPECT_TRUE(targetIsRescuedCopy());
}

}

// A drive that goes away for good stops the copy at once, whichever drive it is,
// in either mode, with or without Carefetch: the requests under way find it gone and
// nothing narrows on it; the task ends with CopyError::DriveGone and a line
// naming the drive and the first block the target lacks (every block below it is
// the source's, and they are the blocks done). The blocks the stop kept from the
// target count on the side that went.
TEST_F(SectorCopyControlTest, ADriveThatGoesAwayStopsTheCopyAtOnce)
{
    struct Case {
        bool sourceGoes;
        SectorCopyMode mode;
        bool carefetch;
    };
    SectorCopyMode const plain = SectorCopyMode::plain;
    SectorCopyMode const rushmove = SectorCopyMode::overlapped;
    Case const cases[] = { { true, plain, false },  { true, rushmove, false },  { true, rushmove, true },
                           { false, plain, false }, { false, rushmove, false }, { false, rushmove, true } };
    for (Case const& c : cases) {
        std::string const what = std::string(c.sourceGoes ? "source" : "target") + " mode "
            + (c.mode == SectorCopyMode::overlapped ? "Rushmove" : "plain") + (c.carefetch ? " carefetch" : "");
        ASSERT_TRUE(writeFilledImage(dir.path("target.img"), totalBlocks, 0x5A));
        source = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("source.img")));
        target = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("target.img")));
        Ref<FaultyBlockDev> const& going = c.sourceGoes ? source : target;
        going->goAwayAt(700);
        Ref<CaptureOutStrm> log = CaptureOutStrm::create();
        StdIO::stdOut(log);
        CopySettings settings;
        settings.mode = c.mode;
        settings.carefetch = c.carefetch;
        settings.verify = true;
        auto job = makeJob(source, target, settings);
        ASSERT_TRUE(runToEnd(job, 20000)) << what;
        EXPECT_EQ(job->getErrorCode(), CopyError::DriveGone) << what;
        FaultyBlockDev::Counters const counts = going->counters();
        // At most the requests under way when it went: a plain copy's read and write, or
        // one per lane.
        uint32_t const underWay = c.mode == SectorCopyMode::overlapped ? SectorCopyTask::copyLanes : 2u;
        EXPECT_LE(counts.failedReads + counts.failedWrites, underWay) << what;
        EXPECT_LT(target->counters().blocksWritten, uint64_t(totalBlocks)) << what;
        std::string const said = log->text();
        std::smatch stop;
        ASSERT_TRUE(std::regex_search(said, stop,
                                      std::regex(std::string("Sector copy stopped at block ([0-9A-F]+): the ")
                                                 + (c.sourceGoes ? "source" : "target") + " drive is gone")))
            << what << said;
        uint32_t const lacking = uint32_t(std::stoul(stop[1].str(), nullptr, 16));
        ASSERT_LT(lacking, totalBlocks) << what;
        // The blocks done are those the line names as on the target.
        EXPECT_EQ(job->getBlocksDone(), lacking) << what;
        std::vector<uint8_t> const from = readWholeFile(dir.path("source.img"));
        std::vector<uint8_t> const to = readWholeFile(dir.path("target.img"));
        ASSERT_EQ(to.size(), from.size());
        size_t const below = size_t(lacking) * 512;
        EXPECT_TRUE(std::equal(from.begin(), from.begin() + long(below), to.begin())) << what << " block " << lacking;
        EXPECT_FALSE(std::equal(from.begin() + long(below), from.begin() + long(below + 512), to.begin() + long(below)))
            << what << " block " << lacking;
        EXPECT_EQ(c.sourceGoes ? job->getTotalWriteErrors() : job->getReadErrors(), 0u) << what;
        EXPECT_GT(c.sourceGoes ? job->getReadErrors() : job->getTotalWriteErrors(), 0u) << what;
    }
}

namespace {

// Records what reaches it, each write taking a while, so that a line written in
// pieces gives another thread time to put its own pieces in between.
class SlowOutStrm final : public OutStrm {
public:
    static Ref<SlowOutStrm> create() { return Ref<SlowOutStrm>(new SlowOutStrm()); }

    uint32_t write(void const* source, uint32_t count) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        std::lock_guard<std::mutex> guard(m_mutex);
        m_text.append(static_cast<char const*>(source), count);
        return count;
    }

    std::string text()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_text;
    }

private:
    SlowOutStrm() = default;
    std::mutex m_mutex;
    std::string m_text;
};

}

// Copies in one program whose drives go at the same moment each write their lines
// whole, however the output times their pieces.
TEST_F(SectorCopyControlTest, CopiesStoppingTogetherWriteWholeLines)
{
    constexpr uint32_t copies = 3;
    constexpr uint32_t goneAt = 2 * chunkBlocks;
    for (uint32_t c = 0; c < copies; ++c)
        ASSERT_TRUE(writeFilledImage(dir.path("target" + std::to_string(c) + ".img"), totalBlocks, 0x5A));
    Ref<SlowOutStrm> log = SlowOutStrm::create();
    StdIO::stdOut(log);
    CopySettings settings;
    settings.mode = SectorCopyMode::plain;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    uint32_t rounds = 0;
    do {
        std::vector<Ref<SectorCopyJob>> jobs;
        for (uint32_t c = 0; c < copies; ++c) {
            Ref<FaultyBlockDev> going = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("source.img")));
            going->goAwayAt(goneAt);
            jobs.push_back(
                makeJob(going, ImageFileBlockDev::open(dir.path("target" + std::to_string(c) + ".img")), settings));
            ASSERT_TRUE(jobs.back());
        }
        for (auto const& job : jobs)
            job->start();
        for (auto const& job : jobs)
            ASSERT_TRUE(job->waitForWorker(20000));
        ++rounds;
    } while (std::chrono::steady_clock::now() < deadline && rounds < 20);
    StdIO::stdOut(CaptureOutStrm::create());

    std::regex const wholeLine(
        "Carefetch is off|Sector copy stopped at block 80: the source drive is gone \\(it no longer answers\\)");
    std::string const said = log->text();
    std::istringstream lines(said);
    uint32_t stops = 0;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(line.empty()) << said;
        ASSERT_EQ(line.back(), '\r') << said;
        line.pop_back();
        EXPECT_TRUE(std::regex_match(line, wholeLine)) << line;
        stops += line.rfind("Sector copy stopped", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(stops, rounds * copies) << said;
}
