#include "copyengine/sectorcopy/SectorCopyJob.h"

#include "copyengine/sectorcopy/tests/support/SectorCopyHarness.h"
#include "hardware/machine/RescueMap.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint32_t totalBlocks = 2048;
constexpr uint32_t chunkBlocks = 64; // the copies below use 32 KiB buffers of 8-block units

struct Layout {
    char const* name;
    std::vector<BlockRun> bad; // fail for ever
    std::vector<BlockRun> flaky; // fail once, then read
};

std::vector<Layout> layouts()
{
    std::vector<BlockRun> scattered;
    for (uint32_t block = 97; block < totalBlocks; block += 97)
        scattered.push_back({ block, 1 });
    return {
        { "clean", {}, {} },
        { "first block", { { 0, 1 } }, {} },
        { "last block", { { totalBlocks - 1, 1 } }, {} },
        { "across a chunk edge", { { chunkBlocks - 1, 2 } }, {} },
        { "at the end of a unit", { { 7, 1 }, { 15, 2 } }, {} },
        { "middle of a chunk", { { 3 * chunkBlocks + 29, 1 } }, {} },
        { "a whole chunk", { { 2 * chunkBlocks, chunkBlocks } }, {} },
        { "two whole chunks and a bit", { { 10 * chunkBlocks - 3, 2 * chunkBlocks + 5 } }, {} },
        { "clustered", { { 500, 3 }, { 505, 2 }, { 510, 4 }, { 520, 1 } }, {} },
        { "scattered", scattered, {} },
        // A block that fails once is read by the next, narrower request.
        { "passing faults", {}, { { 300, 1 }, { 1000, 1 } } },
        { "bad and passing", { { 700, 2 } }, { { 690, 1 }, { 695, 1 } } },
    };
}

uint32_t blockCount(std::vector<BlockRun> const& runs)
{
    uint32_t count = 0;
    for (BlockRun const& run : runs)
        count += run.count;
    return count;
}

bool inRuns(std::vector<BlockRun> const& runs, uint32_t block)
{
    for (BlockRun const& run : runs) {
        if (block >= run.first && block - run.first < run.count)
            return true;
    }
    return false;
}

std::vector<BlockRun> loggedUnreadable(std::string const& log);

class SectorCopyCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeKernel::start();
        stdIoStart();
        out = CaptureOutStrm::create();
        StdIO::stdOut(out);
        ASSERT_TRUE(writePatternImage(dir.path("source.img"), totalBlocks));
    }

    void TearDown() override { StdIO::stdOut(Ref<OutStrm>()); }

    // Copies the source with the layout's faults onto a fresh target filled with 0x5A.
    Ref<SectorCopyJob> copy(Layout const& layout, CopySettings const& settings, std::string const& targetName)
    {
        EXPECT_TRUE(writeFilledImage(dir.path(targetName), totalBlocks, 0x5A));
        auto source = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("source.img")));
        auto target = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path(targetName)));
        source->failReads(layout.bad);
        for (BlockRun const& run : layout.flaky)
            source->failReads(run.first, run.count, 1);
        auto job = makeJob(source, target, settings);
        EXPECT_TRUE(runToEnd(job));
        return job;
    }

    // Every block is the source's, except the unreadable ones: zeros.
    void expectCopied(std::string const& targetName, std::vector<BlockRun> const& bad, std::string const& what)
    {
        auto copied = readWholeFile(dir.path(targetName));
        ASSERT_EQ(copied.size(), size_t(totalBlocks) * 512) << what;
        std::vector<uint8_t> expected(512);
        uint32_t wrong = 0;
        for (uint32_t block = 0; block < totalBlocks; ++block) {
            if (inRuns(bad, block))
                std::fill(expected.begin(), expected.end(), 0);
            else
                sourceBlock(block, expected.data());
            if (!std::equal(expected.begin(), expected.end(), copied.begin() + size_t(block) * 512) && wrong++ < 5)
                ADD_FAILURE() << what << ": block " << block;
        }
    }

    ScratchDir dir;
    Ref<CaptureOutStrm> out;
};

TEST_F(SectorCopyCopyTest, BadBlockLayoutsWithAndWithoutCarefetch)
{
    for (Layout const& layout : layouts()) {
        for (uint32_t variant = 0; variant < 8; ++variant) {
            bool const carefetch = variant & 1;
            SectorCopyMode const mode = (variant >> 1) & 1 ? SectorCopyMode::overlapped : SectorCopyMode::plain;
            // Transfer memory makes the chunks one unit long.
            bool const contiguous = variant & 4;
            std::string const what = std::string(layout.name) + (carefetch ? ", Carefetch" : "")
                + (mode == SectorCopyMode::overlapped ? ", Rushmove" : "") + (contiguous ? ", contiguous" : "");
            CopySettings settings;
            settings.mode = mode;
            settings.carefetch = carefetch;
            settings.contiguous = contiguous;
            size_t const logBefore = out->text().size();
            auto job = copy(layout, settings, "target.img");
            // One line per run, whichever lanes read its parts.
            EXPECT_EQ(loggedUnreadable(out->text().substr(logBefore)), layout.bad) << what;
            uint32_t const bad = blockCount(layout.bad);
            EXPECT_EQ(job->getReadErrors(), bad) << what;
            EXPECT_EQ(job->zeroedBlocks(), bad) << what;
            EXPECT_EQ(job->getTotalWriteErrors(), 0u) << what;
            EXPECT_EQ(job->getStatus(), carefetch ? CopyStatus::Retrying : CopyStatus::Copying) << what;
            EXPECT_TRUE(job->isCopyDone()) << what;
            expectCopied("target.img", layout.bad, what);
        }
    }
}

TEST_F(SectorCopyCopyTest, UnreadableBlocksAreLoggedAsRuns)
{
    Layout const layout { "runs", { { 5, 3 }, { 64, 1 }, { 65, 2 } }, {} };
    CopySettings settings;
    settings.carefetch = true;
    copy(layout, settings, "target.img");
    std::string const log = out->text();
    EXPECT_NE(log.find("Carefetch is on\r\n"), std::string::npos);
    EXPECT_NE(log.find("Unreadable blocks 5 to 7 written as zeros\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Unreadable blocks 40 to 42 written as zeros\r\n"), std::string::npos) << log;
}

TEST_F(SectorCopyCopyTest, WithoutRetriesAFailedUnitIsLostWhole)
{
    Layout const layout { "one bad block", { { 100, 1 } }, {} };
    CopySettings settings;
    settings.retries = SectorCopyTask::noRetries;
    auto job = copy(layout, settings, "target.img");
    // The unit [96, 104) counts and goes out as zeros.
    EXPECT_EQ(job->getReadErrors(), 8u);
    expectCopied("target.img", { { 96, 8 } }, "no retries");
}

// Without retries a failed unit is not narrowed in a plain copy. With Carefetch
// the rescue pass still narrows every unit of a failed chunk down to its bad
// blocks: only those are lost, and what the plain copy has right, the careful one
// has too.
TEST_F(SectorCopyCopyTest, WithoutRetriesCarefetchLosesOnlyTheBadBlocks)
{
    // Units of 8 blocks: [16, 24) fails at 20; [96, 104) at 100 and [112, 120) at 115
    // in one chunk; [136, 144) at 140; [1000, 1008) at its first block.
    Layout const layout { "bad units", { { 20, 1 }, { 100, 1 }, { 115, 1 }, { 140, 2 }, { 1000, 1 } }, {} };
    uint32_t const unit = 8;
    std::vector<BlockRun> lostPlain;
    for (uint32_t start = 0; start < totalBlocks; start += unit) {
        for (uint32_t b = start; b < start + unit; ++b) {
            if (inRuns(layout.bad, b)) {
                lostPlain.push_back({ start, unit });
                break;
            }
        }
    }
    for (uint32_t variant = 0; variant < 4; ++variant) {
        CopySettings settings;
        settings.retries = SectorCopyTask::noRetries;
        settings.mode = variant & 1 ? SectorCopyMode::overlapped : SectorCopyMode::plain;
        settings.contiguous = variant & 2;
        std::string const what = std::string(settings.mode == SectorCopyMode::overlapped ? "Rushmove" : "plain")
            + (settings.contiguous ? ", contiguous" : "");
        auto plain = copy(layout, settings, "plain.img");
        settings.carefetch = true;
        auto careful = copy(layout, settings, "careful.img");

        EXPECT_EQ(plain->getReadErrors(), blockCount(lostPlain)) << what;
        expectCopied("plain.img", lostPlain, what);
        EXPECT_EQ(careful->getReadErrors(), blockCount(layout.bad)) << what << ", Carefetch";
        EXPECT_EQ(careful->zeroedBlocks(), blockCount(layout.bad)) << what << ", Carefetch";
        expectCopied("careful.img", layout.bad, what + ", Carefetch");
    }
}

TEST_F(SectorCopyCopyTest, PlainRepeatsReadPassingFaults)
{
    Layout const layout { "flaky", {}, { { 200, 1 } } };
    CopySettings settings;
    settings.retries = 3;
    auto job = copy(layout, settings, "target.img");
    EXPECT_EQ(job->getReadErrors(), 0u);
    EXPECT_EQ(job->getTimeSpent(), 0u); // the fake kernel's clock stands still
    expectCopied("target.img", {}, "repeats");
}

TEST_F(SectorCopyCopyTest, WriteFaultsAreCountedAndWrittenAround)
{
    for (bool carefetch : { false, true }) {
        for (SectorCopyMode mode : bothModes) {
            std::string const what = std::string(carefetch ? "Carefetch" : "plain")
                + (mode == SectorCopyMode::overlapped ? ", Rushmove" : "");
            ASSERT_TRUE(writeFilledImage(dir.path("target.img"), totalBlocks, 0x5A));
            auto source = ImageFileBlockDev::open(dir.path("source.img"));
            auto target = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("target.img")));
            target->failWrites(130, 2);
            target->failWrites(1500, 1);
            CopySettings settings;
            settings.mode = mode;
            settings.carefetch = carefetch;
            auto job = makeJob(source, target, settings);
            ASSERT_TRUE(runToEnd(job));
            EXPECT_EQ(job->getTotalWriteErrors(), 3u) << what;
            EXPECT_EQ(job->getReadErrors(), 0u) << what;
            auto copied = readWholeFile(dir.path("target.img"));
            std::vector<uint8_t> expected(512);
            for (uint32_t block = 0; block < totalBlocks; ++block) {
                bool const failed = block == 130 || block == 131 || block == 1500;
                if (failed)
                    std::fill(expected.begin(), expected.end(), 0x5A);
                else
                    sourceBlock(block, expected.data());
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copied.begin() + size_t(block) * 512))
                    << what << ": block " << block;
            }
        }
    }
}

// With Rushmove a chunk's write does not wait for the one before: the first write
// is held until a second one arrives (or a deadline passes), and the copy is whole.
TEST_F(SectorCopyCopyTest, RushmoveHasTwoWritesUnderWayAtOnce)
{
    for (bool contiguous : { false, true }) {
        SCOPED_TRACE(contiguous ? "transfer memory" : "heap buffers");
        ASSERT_TRUE(writeFilledImage(dir.path("target.img"), totalBlocks, 0x5A));
        auto target = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("target.img")));
        std::mutex lock;
        std::condition_variable arrival;
        uint32_t arrived = 0;
        bool overlapped = false;
        target->beforeWrite = [&] {
            std::unique_lock<std::mutex> held(lock);
            ++arrived;
            arrival.notify_all();
            if (arrived == 1)
                overlapped = arrival.wait_for(held, std::chrono::seconds(20), [&] { return arrived >= 2; });
        };
        CopySettings settings;
        settings.mode = SectorCopyMode::overlapped;
        settings.contiguous = contiguous;
        auto job = makeJob(ImageFileBlockDev::open(dir.path("source.img")), target, settings);
        ASSERT_TRUE(runToEnd(job));
        target->beforeWrite = nullptr;
        EXPECT_TRUE(overlapped);
        EXPECT_EQ(job->getTotalWriteErrors(), 0u);
        EXPECT_EQ(job->getBlocksDone(), totalBlocks);
        expectCopied("target.img", {}, "overlapped writes");
    }
}

// The overlapped copy passes no chunk from thread to thread: its waits on the
// kernel (starting and ending its threads) stay well below the chunks it copies,
// where a hand-over costs one or two a chunk. Lanes that meet on a lock wait too,
// more often on a loaded machine (up to a quarter of the chunks seen), so the
// bound is half the chunks.
TEST_F(SectorCopyCopyTest, RushmoveWaitsOnNoThreadPerChunk)
{
    FakeKernel& kernel = FakeKernel::start();
    for (bool contiguous : { false, true }) {
        SCOPED_TRACE(contiguous ? "transfer memory" : "heap buffers");
        CopySettings settings;
        settings.mode = SectorCopyMode::overlapped;
        settings.contiguous = contiguous;
        settings.bufferBytes = settings.unitBlocks * 512;
        uint32_t const chunks = totalBlocks / settings.unitBlocks;
        kernel.clearCalls();
        auto job = copy(layouts()[0], settings, "target.img");
        EXPECT_LT(kernel.waitCount(), size_t(chunks / 2));
        EXPECT_EQ(job->getTotalWriteErrors(), 0u);
        EXPECT_EQ(job->getBlocksDone(), totalBlocks);
        expectCopied("target.img", {}, "lanes");
    }
}

TEST_F(SectorCopyCopyTest, AFullTargetCountsTheBlocksLeftOver)
{
    for (bool carefetch : { false, true }) {
        ASSERT_TRUE(writeFilledImage(dir.path("target.img"), totalBlocks, 0x5A));
        auto source = ImageFileBlockDev::open(dir.path("source.img"));
        auto target = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("target.img")));
        target->setFullAfter(1000);
        CopySettings settings;
        settings.mode = SectorCopyMode::overlapped;
        settings.carefetch = carefetch;
        auto job = makeJob(source, target, settings);
        ASSERT_TRUE(runToEnd(job));
        EXPECT_EQ(job->getTotalWriteErrors(), totalBlocks - 1000) << carefetch;
    }
}

TEST_F(SectorCopyCopyTest, ASourceShorterThanOneChunk)
{
    ASSERT_TRUE(writePatternImage(dir.path("small.img"), 13));
    ASSERT_TRUE(writeFilledImage(dir.path("target.img"), 20, 0));
    auto source = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("small.img")));
    source->failReads(12, 1);
    CopySettings settings;
    settings.mode = SectorCopyMode::overlapped;
    settings.verify = true;
    auto job = makeJob(source, ImageFileBlockDev::open(dir.path("target.img")), settings);
    ASSERT_TRUE(runToEnd(job));
    EXPECT_EQ(job->getTotalBlocks(), 13u);
    EXPECT_EQ(job->getReadErrors(), 1u);
    // The unreadable block reads badly again while verifying.
    EXPECT_EQ(job->getTotalVerifyErrors(), 1u);
    auto copied = readWholeFile(dir.path("target.img"));
    std::vector<uint8_t> expected(512);
    for (uint32_t block = 0; block < 12; ++block) {
        sourceBlock(block, expected.data());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copied.begin() + block * 512)) << block;
    }
    EXPECT_TRUE(std::all_of(copied.begin() + 12 * 512, copied.end(), [](uint8_t b) { return b == 0; }));
}

// A target smaller than the source takes what fits; the task ends with its own
// code and the blocks that did not fit. A target as large or larger ends clean.
TEST_F(SectorCopyCopyTest, ASmallerTargetIsReportedWithTheBlocksNotCopied)
{
    struct Case {
        uint32_t targetBlocks;
        bool verify;
    };
    for (Case const c :
         { Case { 1000, false }, Case { 1000, true }, Case { totalBlocks, true }, Case { totalBlocks + 100, false } }) {
        std::string const what = std::to_string(c.targetBlocks) + (c.verify ? " verified" : "");
        ASSERT_TRUE(writeFilledImage(dir.path("target.img"), c.targetBlocks, 0x5A));
        CopySettings settings;
        settings.mode = SectorCopyMode::overlapped;
        settings.verify = c.verify;
        auto job = makeJob(ImageFileBlockDev::open(dir.path("source.img")),
                           ImageFileBlockDev::open(dir.path("target.img")), settings);
        ASSERT_TRUE(runToEnd(job));
        bool const cut = c.targetBlocks < totalBlocks;
        EXPECT_EQ(job->getErrorCode(), cut ? CopyError::TargetTooSmall : 0u) << what;
        EXPECT_EQ(job->getBlocksNotCopied(), cut ? totalBlocks - c.targetBlocks : 0u) << what;
        EXPECT_EQ(job->getTotalWriteErrors() + job->getReadErrors() + job->getTotalVerifyErrors(), 0u) << what;
        auto const copied = readWholeFile(dir.path("target.img"));
        ASSERT_EQ(copied.size(), size_t(c.targetBlocks) * 512) << what;
        std::vector<uint8_t> expected(512);
        for (uint32_t block = 0; block < c.targetBlocks && block < totalBlocks; ++block) {
            sourceBlock(block, expected.data());
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), copied.begin() + size_t(block) * 512))
                << what << ": block " << block;
        }
    }
}

// The runs that the log reports as unreadable and written as zeros ("Unreadable
// blocks FIRST to LAST written as zeros", in hexadecimal).
std::vector<BlockRun> loggedUnreadable(std::string const& log)
{
    std::vector<BlockRun> runs;
    std::string const prefix = "Unreadable blocks ";
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
        unsigned long first = 0;
        unsigned long last = 0;
        if (std::sscanf(log.c_str() + at, "Unreadable blocks %lx to %lx written as zeros", &first, &last) != 2
            || last < first) {
            ADD_FAILURE() << "unreadable line: " << log.substr(at, log.find('\n', at) - at);
            continue;
        }
        runs.push_back({ uint32_t(first), uint32_t(last - first + 1) });
    }
    return runs;
}

// A fault map file drives the source: every block of an unfinished area fails for
// ever. What the map says decides the outcome on its own, whatever the retries:
// those blocks zero-filled, counted and logged as unreadable, every other block
// the source's, the same image as ddrescue's test mode makes from the same map.
TEST_F(SectorCopyCopyTest, RescuedImagesFollowTheFaultMap)
{
    int found = 0;
    runCommand("command -v ddrescue", &found);
    ASSERT_EQ(found, 0) << "ddrescue (gddrescue) is needed";
    for (Layout const& layout : layouts()) {
        if (!layout.flaky.empty())
            continue; // a map knows only blocks that never read
        std::string const map = dir.path("faults.map");
        std::string const text = rescueMapText(totalBlocks, layout.bad);
        {
            std::ofstream file(map);
            file << text;
        }
        auto areas = parseRescueMap(text);
        ASSERT_TRUE(areas) << layout.name;
        std::vector<BlockRun> const expectedBad = unfinishedBlocks(*areas);
        EXPECT_EQ(expectedBad, layout.bad) << layout.name;

        // ddrescue leaves what it cannot read as the output held it: zeros.
        ASSERT_TRUE(writeFilledImage(dir.path("ddrescue.img"), totalBlocks, 0));
        std::remove(dir.path("ddrescue.map").c_str());
        int status = -1;
        std::string const said = runCommand(
            "ddrescue -q -b 512 -H " + quoted(map) + " " + quoted(dir.path("source.img")) + " "
                + quoted(dir.path("ddrescue.img")) + " " + quoted(dir.path("ddrescue.map")) + " 2>&1",
            &status);
        ASSERT_TRUE(status == 0 || (status == 1 && !expectedBad.empty())) << layout.name << ": " << said;

        // Every retry count; both modes where they matter most.
        struct {
            uint32_t retries;
            SectorCopyMode mode;
        } const runs[] = { { 0, SectorCopyMode::plain },
                           { 0, SectorCopyMode::overlapped },
                           { 1, SectorCopyMode::overlapped },
                           { 3, SectorCopyMode::plain },
                           { SectorCopyTask::noRetries, SectorCopyMode::overlapped } };
        for (auto const [retries, mode] : runs) {
            {
                std::string const what = std::string(layout.name)
                    + (mode == SectorCopyMode::overlapped ? ", Rushmove" : "") + ", retries " + std::to_string(retries);
                auto source = FaultyBlockDev::create(ImageFileBlockDev::open(dir.path("source.img")));
                ASSERT_TRUE(source->loadRescueMap(map)) << what;
                ASSERT_TRUE(writeFilledImage(dir.path("rescued.img"), totalBlocks, 0x5A));
                CopySettings settings;
                settings.mode = mode;
                settings.carefetch = true;
                settings.retries = retries;
                size_t const logStart = out->text().size();
                auto job = makeJob(source, ImageFileBlockDev::open(dir.path("rescued.img")), settings);
                ASSERT_TRUE(runToEnd(job));

                EXPECT_EQ(job->getReadErrors(), blockCount(expectedBad)) << what;
                EXPECT_EQ(job->zeroedBlocks(), blockCount(expectedBad)) << what;
                expectCopied("rescued.img", expectedBad, what);
                EXPECT_TRUE(cmpEqual(dir.path("rescued.img"), dir.path("ddrescue.img"))) << what;
                // The log may cut or join runs differently; compare block by block.
                std::vector<BlockRun> const logged = loggedUnreadable(out->text().substr(logStart));
                EXPECT_EQ(blockCount(logged), blockCount(expectedBad)) << what;
                uint32_t differing = 0;
                for (uint32_t block = 0; block < totalBlocks; ++block)
                    differing += inRuns(logged, block) != inRuns(expectedBad, block);
                EXPECT_EQ(differing, 0u) << what;
            }
        }
    }
}

}
