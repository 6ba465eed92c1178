// Used-area copies of disk images made by the real tools: the plan against the
// used blocks (the NTFS cluster bitmap as ntfscat reads it, the test's own reading
// of the FAT), the gaps and the space after the last partition; the copies against
// fsck.fat, ntfsfix, the files read back with mtools and ntfscat, and the used blocks.

#include "copyengine/Log.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "copyengine/keenmove/KeenmoveTask.h"
#include "copyengine/keenmove/tests/support/KeenmoveFixtures.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "platform/oslogfile/FileLog.h"
#include "runtime/Debug.h"
#include "runtime/tests/support/FakeKernel.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

using fattest::quoted;
using kmtest::BuiltDisk;
using kmtest::BuiltVolume;
using kmtest::DiskSpec;
using kmtest::Fs;
using kmtest::Runs;

using kmtest::copyImage;
using kmtest::Options;

Runs planRuns(KeenmoveJob const& job)
{
    Runs runs;
    BlockRangeSet const& plan = job.plannedRanges();
    for (uint32_t i = 0; i < plan.count(); ++i)
        runs.push_back({ plan.get(i).first, plan.get(i).last });
    return fattest::merged(runs);
}

// The part of the runs that lies within [first, last], shifted by -first.
Runs within(Runs const& runs, uint32_t first, uint32_t last)
{
    Runs out;
    for (auto const& r : runs) {
        if (r.second < first || r.first > last)
            continue;
        out.push_back({ std::max(r.first, first) - first, std::min(r.second, last) - first });
    }
    return out;
}

// Blocks of `needed` that `have` leaves out.
Runs missing(Runs const& needed, Runs const& have)
{
    Runs out;
    for (auto const& n : fattest::merged(needed)) {
        for (auto const& gap : kmtest::complement(have, n.second + 1)) {
            if (gap.second < n.first || gap.first > n.second)
                continue;
            out.push_back({ std::max(gap.first, n.first), std::min(gap.second, n.second) });
        }
    }
    return out;
}

std::string text(Runs const& runs)
{
    std::string out;
    for (size_t i = 0; i < runs.size() && i < 8; ++i)
        out += "[" + std::to_string(runs[i].first) + "," + std::to_string(runs[i].second) + "] ";
    if (runs.size() > 8)
        out += "... (" + std::to_string(runs.size()) + " runs)";
    return out;
}

// Blocks of the image within the runs that are not all zeros.
Runs nonZero(std::string const& image, Runs const& runs)
{
    std::ifstream file(image, std::ios::binary);
    std::string block(512, '\0');
    std::string const zeros(512, '\0');
    Runs out;
    for (auto const& r : runs) {
        file.seekg(std::streamoff(uint64_t(r.first) * 512));
        for (uint64_t b = r.first; b <= r.second; ++b) {
            file.read(&block[0], 512);
            if (file && block != zeros)
                out.push_back({ uint32_t(b), uint32_t(b) });
        }
        file.clear();
    }
    return fattest::merged(out);
}

uint32_t maxGapOf(Fs fs)
{
    return fs == Fs::Ntfs ? 256 : 32;
}

// The mixed disk: FAT16 and FAT32 primaries with a gap between them, an extended
// partition with a FAT12 and an NTFS logical partition, and data after the last
// partition. Built once per scratch directory.
BuiltDisk const& mixedDisk(fattest::ScratchDir const& scratch)
{
    static BuiltDisk disk;
    static bool built = false;
    static fattest::ScratchDir const* builtIn = nullptr;
    if (!built || builtIn != &scratch) {
        builtIn = &scratch;
        DiskSpec spec;
        spec.sectors = 153600;
        spec.partitions = {
            { 2048, 32768, 0x06, Fs::Fat16, false },  { 36864, 69632, 0x0C, Fs::Fat32, false },
            { 106496, 40960, 0x05, Fs::None, false }, { 108544, 8192, 0x01, Fs::Fat12, true },
            { 118784, 24576, 0x07, Fs::Ntfs, true },
        };
        std::string message;
        built = kmtest::buildDisk(scratch, "mixed", spec, disk, message);
        EXPECT_TRUE(built) << message;
    }
    return disk;
}

class KeenmoveCopyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        FakeKernel::start().setRecording(false);
        Log::instance()->setLevel(0);
        scratch = new fattest::ScratchDir();
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
        Log::instance()->setLevel(Log::defaultMaxLevel);
    }

    // The plan holds the used blocks of every volume, joined only across free
    // stretches within the gap bound, and every block outside the volumes.
    void expectPlanOfUsedAreas(BuiltDisk const& disk, Runs const& plan, uint32_t planEnd)
    {
        Runs volumes;
        for (auto const& v : disk.volumes)
            volumes.push_back({ v.start, v.start + v.sectors - 1 });
        Runs const outside = within(kmtest::complement(volumes, disk.sectors), 0, planEnd);
        EXPECT_EQ(text(missing(outside, plan)), "") << "blocks outside the volumes left out of the plan";

        for (auto const& v : disk.volumes) {
            std::string const file = scratch->path("source-volume");
            ASSERT_TRUE(kmtest::extract(disk.image, v.start, v.sectors, file));
            Runs const used = kmtest::usedBlocks(*scratch, file, v.fs);
            ASSERT_FALSE(used.empty()) << kmtest::fsName(v.fs);
            Runs const planned = within(plan, v.start, v.start + v.sectors - 1);
            EXPECT_EQ(text(missing(used, planned)), "")
                << "used blocks of the " << kmtest::fsName(v.fs) << " volume at " << v.start << " left out";
            // What the plan adds to the used blocks: free stretches between used
            // ones (or the sectors after NTFS's last cluster), each within the bound.
            for (auto const& extra : missing(planned, used)) {
                EXPECT_LE(extra.second - extra.first + 1, maxGapOf(v.fs))
                    << kmtest::fsName(v.fs) << " volume at " << v.start << ": planned free stretch [" << extra.first
                    << "," << extra.second << "]";
            }
        }
    }

    // Copies the disk onto a zero-filled image of its size; nothing may fail.
    Ref<KeenmoveJob> copyWithoutErrors(BuiltDisk const& disk, std::string const& target, Options const& options)
    {
        if (!kmtest::zeroImage(target, disk.sectors)) {
            ADD_FAILURE() << "cannot make " << target;
            return {};
        }
        Ref<KeenmoveJob> job = copyImage(disk.image, target, options);
        if (!job) {
            ADD_FAILURE() << "the copy did not end";
            return {};
        }
        EXPECT_EQ(job->getReadErrors(), 0u);
        EXPECT_EQ(job->getTotalWriteErrors(), 0u);
        EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
        EXPECT_EQ(job->getTotalVerifyReadErrors(), 0u);
        return job;
    }

    // The copy: the checkers and the files of every volume, its used blocks,
    // every planned block equal, and nothing written outside the plan.
    void expectCopyOfUsedAreas(BuiltDisk const& disk, std::string const& target, Runs const& plan)
    {
        EXPECT_EQ(kmtest::differingBlocks(disk.image, target, plan), "");
        for (auto const& v : disk.volumes) {
            std::string const from = scratch->path("source-volume");
            std::string const to = scratch->path("target-volume");
            ASSERT_TRUE(kmtest::extract(disk.image, v.start, v.sectors, from));
            ASSERT_TRUE(kmtest::extract(target, v.start, v.sectors, to));
            EXPECT_EQ(kmtest::compareVolumes(*scratch, from, to, v), "")
                << kmtest::fsName(v.fs) << " volume at " << v.start;
            Runs const used = kmtest::usedBlocks(*scratch, from, v.fs);
            EXPECT_FALSE(used.empty()) << kmtest::fsName(v.fs) << " volume at " << v.start;
            EXPECT_EQ(kmtest::differingBlocks(from, to, used), "")
                << "blocks of the used map of the " << kmtest::fsName(v.fs) << " volume at " << v.start;
        }
        EXPECT_EQ(text(nonZero(target, kmtest::complement(plan, disk.sectors))), "")
            << "target blocks written outside the plan";
    }

    static fattest::ScratchDir* scratch;
};

fattest::ScratchDir* KeenmoveCopyTest::scratch = nullptr;

TEST_F(KeenmoveCopyTest, CopiesTheUsedAreasOfEveryPartitionAndAllBetween)
{
    BuiltDisk const& disk = mixedDisk(*scratch);
    ASSERT_EQ(disk.volumes.size(), 4u);
    std::string const target = scratch->path("mixed-target.img");
    Ref<KeenmoveJob> job = copyWithoutErrors(disk, target, Options());
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->isVerified());
    EXPECT_EQ(job->getTotalBlocks(), job->plannedBlocks());
    EXPECT_EQ(job->getBlocksDone(), job->plannedBlocks());

    Runs const plan = planRuns(*job);
    // Well below the whole disk: the volumes are filled to about a third.
    EXPECT_LT(job->plannedBlocks(), disk.sectors * 2 / 3);
    expectPlanOfUsedAreas(disk, plan, disk.sectors - 1);
    expectCopyOfUsedAreas(disk, target, plan);

    // Without overlapped transfers, and with failed areas deferred, the copy is the same.
    std::string const second = scratch->path("mixed-target-2.img");
    ASSERT_TRUE(kmtest::zeroImage(second, disk.sectors));
    Options plain;
    plain.overlapIo = false;
    plain.deferErrors = true;
    Ref<KeenmoveJob> again = copyImage(disk.image, second, plain);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getTotalVerifyErrors(), 0u);
    EXPECT_EQ(fattest::run("cmp " + quoted(target) + " " + quoted(second)).exitCode, 0);
}

TEST_F(KeenmoveCopyTest, NoSkipCopiesEveryBlock)
{
    BuiltDisk const& disk = mixedDisk(*scratch);
    std::string const target = scratch->path("mixed-full.img");
    ASSERT_TRUE(kmtest::zeroImage(target, disk.sectors));
    Options options;
    options.noSkip = true;
    Ref<KeenmoveJob> job = copyImage(disk.image, target, options);
    ASSERT_TRUE(job);
    EXPECT_EQ(text(planRuns(*job)), "[0," + std::to_string(disk.sectors - 1) + "] ");
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
    fattest::CommandResult const compared = fattest::run("cmp " + quoted(disk.image) + " " + quoted(target));
    EXPECT_EQ(compared.exitCode, 0) << compared.output;
}

TEST_F(KeenmoveCopyTest, TargetsOfOtherSizes)
{
    BuiltDisk const& disk = mixedDisk(*scratch);
    // A larger target: the same plan, and its blocks past the source stay zero.
    std::string const larger = scratch->path("mixed-larger.img");
    ASSERT_TRUE(kmtest::zeroImage(larger, disk.sectors + 4096));
    Ref<KeenmoveJob> job = copyImage(disk.image, larger, Options());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
    EXPECT_EQ(job->getErrorCode(), 0u);
    EXPECT_EQ(job->getBlocksNotCopied(), 0u);
    Runs const plan = planRuns(*job);
    expectPlanOfUsedAreas(disk, plan, disk.sectors - 1);
    EXPECT_EQ(text(nonZero(larger, { { disk.sectors, disk.sectors + 4095 } })), "");
    for (auto const& v : disk.volumes) {
        std::string const from = scratch->path("source-volume");
        std::string const to = scratch->path("target-volume");
        ASSERT_TRUE(kmtest::extract(disk.image, v.start, v.sectors, from));
        ASSERT_TRUE(kmtest::extract(larger, v.start, v.sectors, to));
        EXPECT_EQ(kmtest::compareVolumes(*scratch, from, to, v), "") << kmtest::fsName(v.fs);
    }

    // A smaller target that ends inside the NTFS volume: refused before the
    // first write, as the file system would run past the target's end.
    uint32_t const smallerSectors = 120000;
    std::string const smaller = scratch->path("mixed-smaller.img");
    ASSERT_TRUE(kmtest::zeroImage(smaller, smallerSectors));
    Ref<KeenmoveJob> cut = copyImage(disk.image, smaller, Options());
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->getErrorCode(), CopyError::FileSystemTooLarge);
    EXPECT_FALSE(cut->isCopyDone());
    EXPECT_EQ(cut->plannedBlocks(), 0u);
    EXPECT_EQ(text(nonZero(smaller, { { 0, smallerSectors - 1 } })), "");
    EXPECT_EQ(fattest::run("stat -c %s " + quoted(smaller)).output, std::to_string(smallerSectors * 512ull) + "\n");

    // The benchmarks' driver of the task fails such a copy too.
    std::string const driven = scratch->path("mixed-smaller-driven.img");
    ASSERT_TRUE(kmtest::zeroImage(driven, smallerSectors));
    HostProgram driver(KORVANE_KEENMOVE_DRIVER, { disk.image, driven });
    ASSERT_TRUE(driver.wait(300));
    EXPECT_EQ(driver.status(), 3);

    // A target that cuts only the free space after the last partition loses nothing.
    uint32_t const lastEnd = disk.volumes.back().start + disk.volumes.back().sectors;
    std::string const tail = scratch->path("mixed-tail.img");
    ASSERT_TRUE(kmtest::zeroImage(tail, lastEnd));
    Ref<KeenmoveJob> whole = copyImage(disk.image, tail, Options());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->getErrorCode(), 0u);
    EXPECT_EQ(whole->getBlocksNotCopied(), 0u);
}

// Two primary entries that overlap, the second volume made over the first one's
// tail, where the first file system keeps free clusters: nothing of either
// partition may be left out because the other's file system calls it free, and
// no partition grows on a larger target.
TEST_F(KeenmoveCopyTest, OverlappingPartitionsAreCopiedWholeAndNotGrown)
{
    DiskSpec spec;
    spec.sectors = 61440;
    spec.rawTable = true;
    spec.partitions = {
        { 2048, 32768, 0x06, Fs::Fat16, false },
        { 26624, 24576, 0x06, Fs::Fat16, false },
    };
    BuiltDisk disk;
    std::string message;
    ASSERT_TRUE(kmtest::buildDisk(*scratch, "overlap", spec, disk, message)) << message;
    ASSERT_EQ(disk.volumes.size(), 2u);
    std::string const target = scratch->path("overlap-target.img");
    ASSERT_TRUE(copyWithoutErrors(disk, target, Options()));
    for (auto const& v : disk.volumes) {
        EXPECT_EQ(kmtest::differingBlocks(disk.image, target, { { v.start, v.start + v.sectors - 1 } }), "")
            << "partition at " << v.start;
    }
    // The volume made last is whole on the source: its checker and files agree.
    BuiltVolume const& second = disk.volumes[1];
    std::string const from = scratch->path("source-volume");
    std::string const to = scratch->path("target-volume");
    ASSERT_TRUE(kmtest::extract(disk.image, second.start, second.sectors, from));
    ASSERT_TRUE(kmtest::extract(target, second.start, second.sectors, to));
    EXPECT_EQ(kmtest::compareVolumes(*scratch, from, to, second), "");

    // Asked to grow onto a larger target: every block stays where it was, and the
    // log says why.
    std::string const larger = scratch->path("overlap-larger.img");
    ASSERT_TRUE(kmtest::zeroImage(larger, disk.sectors + 8192));
    auto log = CaptureOutStrm::create();
    Log::instance()->setLevel(Log::defaultMaxLevel);
    ASSERT_TRUE(Log::instance()->setOutput(0, log));
    Options grow;
    grow.resize = true;
    Ref<KeenmoveJob> grown = copyImage(disk.image, larger, grow);
    Log::instance()->setOutput(0, Debug::out());
    Log::instance()->setLevel(0);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->getTotalVerifyErrors(), 0u);
    BlockRangeSet const& plan = grown->plannedRanges();
    for (uint32_t i = 0; i < plan.count(); ++i)
        EXPECT_EQ(grown->targetDeltas().delta(plan.get(i).deltas, 0), 0u) << plan.get(i).first;
    EXPECT_EQ(kmtest::differingBlocks(disk.image, larger, { { 0, disk.sectors - 1 } }), "");
    EXPECT_NE(log->text().find("ERROR] Partition table has problems, every partition copied whole: 20\r\n"),
              std::string::npos)
        << log->text();
    EXPECT_NE(log->text().find("ERROR] Partition table has problems, no partition is grown\r\n"), std::string::npos);
}

struct WholeVolumeCase {
    Fs fs;
    uint32_t sectors;
};

class KeenmoveWholeVolumeTest : public KeenmoveCopyTest, public ::testing::WithParamInterface<WholeVolumeCase> {};

// An image without partitions whose boot code happens to read like a partition
// entry: planned as the one volume it is.
TEST_P(KeenmoveWholeVolumeTest, PlansTheVolumeNotItsBootCodeAsATable)
{
    WholeVolumeCase const c = GetParam();
    DiskSpec spec;
    spec.sectors = c.sectors;
    spec.wholeFs = c.fs;
    BuiltDisk disk;
    std::string message;
    ASSERT_TRUE(kmtest::buildDisk(*scratch, std::string("whole-") + kmtest::fsName(c.fs), spec, disk, message))
        << message;
    std::string const target = scratch->path("whole-target.img");
    ASSERT_TRUE(kmtest::zeroImage(target, disk.sectors));
    Ref<KeenmoveJob> job = copyImage(disk.image, target, Options());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
    Runs const plan = planRuns(*job);
    EXPECT_LT(job->plannedBlocks(), disk.sectors * 2 / 3);
    expectPlanOfUsedAreas(disk, plan, disk.sectors - 1);
    expectCopyOfUsedAreas(disk, target, plan);
}

INSTANTIATE_TEST_SUITE_P(Volumes, KeenmoveWholeVolumeTest,
                         ::testing::Values(WholeVolumeCase { Fs::Fat16, 32768 }, WholeVolumeCase { Fs::Fat32, 69632 },
                                           WholeVolumeCase { Fs::Ntfs, 32768 }),
                         [](::testing::TestParamInfo<WholeVolumeCase> const& info) {
                             return std::string(kmtest::fsName(info.param.fs));
                         });

namespace {

// The log files opened while a test runs, by the arguments of their opening.
struct OpenedLog {
    std::string name;
    bool append;
    uint32_t sizeLimit;
    Ref<CaptureOutStrm> stream;
};
std::vector<OpenedLog> openedLogs;

Ref<OutStrm> captureLog(Ref<String> name, bool append, uint32_t sizeLimit)
{
    std::string text;
    for (uint32_t i = 0; name && i < name->length(); ++i)
        text += name->at(i);
    openedLogs.push_back({ text, append, sizeLimit, CaptureOutStrm::create() });
    return openedLogs.back().stream;
}

}

TEST(KeenmoveTaskTest, TheTaskOpensKeenmoveLogAndItsLinesGoThere)
{
    FakeKernel::start().setRecording(false);
    openedLogs.clear();
    FileLog::setFactory(&captureLog);
    Log::instance()->setLevel(Log::defaultMaxLevel);
    Ref<BlockDev> source = MemoryBlockDev::create(64);
    Ref<BlockDev> target = MemoryBlockDev::create(64);
    Ref<CopyTask> task = KeenmoveTask::create(source, target, 4096, false, false, false, false, false);
    ASSERT_TRUE(task);
    task->start();
    for (int i = 0; i < 10000 && !task->isFinished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FileLog::setFactory(nullptr);
    Log::instance()->setOutput(0, Debug::out());
    Log::instance()->setLevel(0);
    ASSERT_TRUE(task->isFinished());
    ASSERT_EQ(openedLogs.size(), 1u);
    EXPECT_EQ(openedLogs[0].name, "keenmove.log");
    EXPECT_TRUE(openedLogs[0].append);
    EXPECT_EQ(openedLogs[0].sizeLimit, 921600u);
    std::string const text = openedLogs[0].stream->text();
    EXPECT_EQ(text.rfind("[0 INFO] Initializing...\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("[0 INFO] Sectors copied: 40\r\n"), std::string::npos) << text;
    openedLogs.clear();
}

TEST(KeenmoveTaskTest, FactoryKeepsResizeOnlyForALargerTarget)
{
    FakeKernel::start().setRecording(false);
    Ref<BlockDev> source = MemoryBlockDev::create(4096);
    Ref<BlockDev> same = MemoryBlockDev::create(4096);
    EXPECT_FALSE(KeenmoveTask::create(Ref<BlockDev>(), same, 4096, false, false, false, false, false));
    // verify on, resize asked for a target of the same size.
    Ref<CopyTask> task = KeenmoveTask::create(source, same, 4096, false, true, false, true, false);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->getStatus(), CopyStatus::Idle);
    EXPECT_EQ(task->getTotalBlocks(), 4096u);
    EXPECT_TRUE(task->getVerify());
    EXPECT_FALSE(task->isFinished());
}

}
