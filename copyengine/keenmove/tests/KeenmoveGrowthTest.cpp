// A used-area copy with resize onto larger images: the last partition (and the
// extended ones around it) grows to the target's end, its FAT or NTFS file system with it. sfdisk checks the table,
// fsck.fat or ntfsresize, ntfsfix and ntfsinfo the volume, and every file must read back as on the source.

#include "copyengine/Log.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "copyengine/keenmove/KeenmoveTask.h"
#include "copyengine/keenmove/tests/support/KeenmoveFixtures.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/Sfdisk.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace {

using kmtest::BuiltDisk;
using kmtest::DiskSpec;
using kmtest::Fs;

struct GrowthCase {
    char const* name;
    DiskSpec spec;
    uint32_t targetSectors;
    uint32_t fatBitsAfter; // 0 for NTFS
};

std::ostream& operator<<(std::ostream& out, GrowthCase const& c)
{
    return out << c.name;
}

// What ntfsresize and ntfsfix say of a grown NTFS volume; empty when they find
// nothing.
std::string ntfsProblems(std::string const& volume)
{
    std::string problems;
    fattest::CommandResult const info = fattest::run("ntfsresize --info --no-action -f " + fattest::quoted(volume));
    if (info.exitCode != 0 || info.output.find("ERROR") != std::string::npos)
        problems += "ntfsresize --info: " + info.output + "\n";
    fattest::CommandResult const check = fattest::run("ntfsresize --check -f " + fattest::quoted(volume));
    if (check.exitCode != 0)
        problems += "ntfsresize --check: " + check.output + "\n";
    return problems;
}

// The cluster count ntfsinfo reads from the volume.
uint64_t ntfsClusters(std::string const& volume)
{
    fattest::CommandResult const info = fattest::run("ntfsinfo -m -f " + fattest::quoted(volume));
    std::string const name = "Volume Size in Clusters:";
    size_t const at = info.output.find(name);
    EXPECT_NE(at, std::string::npos) << info.output;
    return at == std::string::npos ? 0 : std::stoull(info.output.substr(at + name.size()));
}

class KeenmoveGrowthTest : public ::testing::TestWithParam<GrowthCase> {
protected:
    static void SetUpTestSuite()
    {
        FakeKernel::start().setRecording(false);
        Log::instance()->setLevel(0);
    }
    static void TearDownTestSuite() { Log::instance()->setLevel(Log::defaultMaxLevel); }

    fattest::ScratchDir scratch;
};

TEST_P(KeenmoveGrowthTest, LastPartitionAndItsFileSystemGrow)
{
    GrowthCase const& c = GetParam();
    BuiltDisk disk;
    std::string message;
    ASSERT_TRUE(kmtest::buildDisk(scratch, "source", c.spec, disk, message)) << message;
    std::string const target = scratch.path("target.img");
    ASSERT_TRUE(kmtest::zeroImage(target, c.targetSectors));
    kmtest::Options options;
    options.resize = true;
    Ref<KeenmoveJob> job = kmtest::copyImage(disk.image, target, options);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->getTotalWriteErrors(), 0u);
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);

    kmtest::BuiltVolume const last = disk.volumes.back();
    uint32_t newStart = 0;
    uint32_t newSize = c.targetSectors;
    if (!c.spec.partitions.empty()) {
        std::string messages;
        EXPECT_TRUE(sfdiskVerify(target, &messages)) << messages;
        newStart = last.start;
        newSize = c.targetSectors - last.start;
        ASSERT_GT(newSize, last.sectors);
        bool found = false;
        for (auto const& p : sfdiskPartitions(target)) {
            if (p.start == last.start) {
                EXPECT_EQ(p.size, newSize);
                found = true;
            }
            // Every other entry stays, but an extended one around the last partition reaches its new end.
            for (auto const& s : c.spec.partitions) {
                if (s.start == p.start && s.start != last.start) {
                    EXPECT_EQ(p.size, s.type == 0x05 ? newStart + newSize - s.start : s.sectors) << p.number;
                }
            }
        }
        EXPECT_TRUE(found);
    }

    std::string const from = scratch.path("source-volume");
    std::string const to = scratch.path("target-volume");
    ASSERT_TRUE(kmtest::extract(disk.image, last.start, last.sectors, from));
    ASSERT_TRUE(kmtest::extract(target, newStart, newSize, to));
    EXPECT_EQ(kmtest::compareVolumes(scratch, from, to, last), "");
    if (last.fs == Fs::Ntfs) {
        EXPECT_EQ(ntfsProblems(to), "");
        uint32_t const perCluster = last.ntfsClusterBytes / 512;
        EXPECT_EQ(ntfsClusters(to), newSize / perCluster - 1);
    } else {
        fattest::FsckReport const report = fattest::fsck(to);
        EXPECT_EQ(report.totalSectors, newSize);
        EXPECT_EQ(report.fatBits, c.fatBitsAfter);
    }

    uint64_t low = 0;
    uint64_t high = 0;
    EXPECT_TRUE(KeenmoveTask::canResize(ImageFileBlockDev::open(target), &low, &high));
    EXPECT_LT(low, newSize);
    EXPECT_GT(high, newSize);
}

DiskSpec primaries(uint32_t lastSectors, Fs lastFs = Fs::Fat16, uint32_t clusterBytes = 4096)
{
    DiskSpec spec;
    spec.sectors = 2048 + 20480 + lastSectors + 1000;
    spec.partitions = { { 2048, 20480, 0x06, Fs::Fat16, false },
                        { 22528, lastSectors, uint8_t(lastFs == Fs::Ntfs ? 0x07 : 0x06), lastFs, false,
                          clusterBytes } };
    return spec;
}

DiskSpec logicalLast(Fs lastFs = Fs::Fat32, uint32_t clusterBytes = 4096)
{
    DiskSpec spec;
    spec.sectors = 100000;
    spec.partitions = { { 2048, 20480, 0x06, Fs::Fat16, false },
                        { 22528, 77472, 0x05, Fs::None, false },
                        { 24576, 75424, uint8_t(lastFs == Fs::Ntfs ? 0x07 : 0x0C), lastFs, true, clusterBytes } };
    return spec;
}

DiskSpec wholeVolume(Fs fs = Fs::Fat32)
{
    DiskSpec spec;
    spec.sectors = 80000;
    spec.wholeFs = fs;
    return spec;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, KeenmoveGrowthTest,
    ::testing::Values(GrowthCase { "Fat16StaysFat16", primaries(60000), 200000, 16 },
                      GrowthCase { "Fat16BecomesFat32", primaries(60000), 400000, 32 },
                      GrowthCase { "LogicalFat32BarelyLarger", logicalLast(), 103000, 32 },
                      GrowthCase { "WholeVolumeFat32", wholeVolume(), 160000, 32 },
                      GrowthCase { "NtfsClusters4KMuchLarger", primaries(60000, Fs::Ntfs), 400000, 0 },
                      GrowthCase { "NtfsClusters512BarelyLarger", primaries(60000, Fs::Ntfs, 512), 84600, 0 },
                      GrowthCase { "NtfsClusters64K", primaries(60000, Fs::Ntfs, 65536), 200000, 0 },
                      GrowthCase { "LogicalNtfsClusters2K", logicalLast(Fs::Ntfs, 2048), 130000, 0 },
                      GrowthCase { "LogicalNtfsBarelyLarger", logicalLast(Fs::Ntfs), 103000, 0 },
                      GrowthCase { "WholeVolumeNtfs", wholeVolume(Fs::Ntfs), 160003, 0 }),
    [](::testing::TestParamInfo<GrowthCase> const& info) { return std::string(info.param.name); });

// A target a few blocks larger: the last partition grows by those blocks to the
// target's end, the others stay.
TEST(KeenmoveNoGrowthTest, AFewBlocksMoreGrowTheLastPartitionToTheEnd)
{
    FakeKernel::start().setRecording(false);
    fattest::ScratchDir scratch;
    DiskSpec const spec = primaries(60000);
    BuiltDisk disk;
    std::string message;
    ASSERT_TRUE(kmtest::buildDisk(scratch, "source", spec, disk, message)) << message;
    std::string const target = scratch.path("target.img");
    ASSERT_TRUE(kmtest::zeroImage(target, spec.sectors + 100));
    kmtest::Options options;
    options.resize = true;
    Ref<KeenmoveJob> job = kmtest::copyImage(disk.image, target, options);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
    std::vector<SfdiskPartition> const before = sfdiskPartitions(disk.image);
    std::vector<SfdiskPartition> const after = sfdiskPartitions(target);
    ASSERT_EQ(after.size(), before.size());
    kmtest::BuiltVolume const last = disk.volumes.back();
    uint32_t const grownSize = spec.sectors + 100 - last.start;
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].start, before[i].start);
        EXPECT_EQ(after[i].size, after[i].start == last.start ? grownSize : before[i].size);
    }
    std::string const from = scratch.path("source-volume");
    std::string const to = scratch.path("target-volume");
    ASSERT_TRUE(kmtest::extract(disk.image, last.start, last.sectors, from));
    ASSERT_TRUE(kmtest::extract(target, last.start, grownSize, to));
    EXPECT_EQ(kmtest::compareVolumes(scratch, from, to, last), "");
    EXPECT_EQ(fattest::fsck(to).totalSectors, grownSize);
}

TEST(KeenmoveCanResizeTest, Fat12TellsItsLimitsButCannotGrow)
{
    FakeKernel::start().setRecording(false);
    fattest::ScratchDir scratch;
    DiskSpec spec;
    spec.sectors = 12000;
    spec.partitions = { { 2048, 8192, 0x01, Fs::Fat12, false } };
    BuiltDisk disk;
    std::string message;
    ASSERT_TRUE(kmtest::buildDisk(scratch, "fat12", spec, disk, message)) << message;
    uint64_t low = 0;
    uint64_t high = 0;
    EXPECT_FALSE(KeenmoveTask::canResize(ImageFileBlockDev::open(disk.image), &low, &high));
    EXPECT_GT(low, 0u);
    EXPECT_GT(high, low);
    EXPECT_FALSE(KeenmoveTask::canResize(ImageFileBlockDev::open(disk.image), nullptr, nullptr));
}

}

// Once the file system has grown, the task's counts are the copy's again: the
// report of the copy shows them, not the growth's progress. (The grown copy
// leaves out the source's space after the last partition.)
TEST(KeenmoveGrowthCountsTest, TheCountsAtTheEndAreThoseOfTheCopy)
{
    FakeKernel::start().setRecording(false);
    fattest::ScratchDir scratch;
    DiskSpec const spec = primaries(60000);
    BuiltDisk disk;
    std::string message;
    ASSERT_TRUE(kmtest::buildDisk(scratch, "source", spec, disk, message)) << message;
    std::string const kept = scratch.path("kept.img");
    std::string const grown = scratch.path("grown.img");
    ASSERT_TRUE(kmtest::zeroImage(kept, 200000));
    ASSERT_TRUE(kmtest::zeroImage(grown, 200000));
    kmtest::Options options;
    Ref<KeenmoveJob> const plain = kmtest::copyImage(disk.image, kept, options);
    options.resize = true;
    Ref<KeenmoveJob> const resized = kmtest::copyImage(disk.image, grown, options);
    ASSERT_TRUE(plain && resized);
    kmtest::BuiltVolume const last = disk.volumes.back();
    std::string const volume = scratch.path("grown-volume");
    ASSERT_TRUE(kmtest::extract(grown, last.start, 200000 - last.start, volume));
    ASSERT_GT(fattest::fsck(volume).totalSectors, last.sectors) << "the file system did not grow";
    EXPECT_GT(plain->getTotalBlocks(), 0u);
    EXPECT_GT(resized->getTotalBlocks(), 0u);
    EXPECT_LE(resized->getTotalBlocks(), plain->getTotalBlocks());
    EXPECT_EQ(resized->getBlocksDone(), resized->getTotalBlocks());
    EXPECT_EQ(plain->getBlocksDone(), plain->getTotalBlocks());
}

// While the file system grows, its progress is the task's: sampled at each write
// of the growth, the counters show the growth's total and a count that moves.
TEST(KeenmoveGrowthCountsTest, TheGrowthProgressReachesTheCountersWhileItRuns)
{
    FakeKernel::start().setRecording(false);
    fattest::ScratchDir scratch;
    BuiltDisk disk;
    std::string message;
    ASSERT_TRUE(kmtest::buildDisk(scratch, "source", primaries(60000), disk, message)) << message;
    std::string const grown = scratch.path("grown.img");
    ASSERT_TRUE(kmtest::zeroImage(grown, 200000));
    Ref<FaultyBlockDev> target = FaultyBlockDev::create(ImageFileBlockDev::open(grown));
    ASSERT_TRUE(target);
    Ref<KeenmoveJob> job = KeenmoveJob::create(
        ImageFileBlockDev::open(disk.image), Ref<BlockDev>(target),
        kmtest::jobOptions(0x100000, kmtest::On::overlapIo | kmtest::On::resize));
    ASSERT_TRUE(job);
    KeenmoveJob* const running = job.get();
    std::vector<std::pair<uint32_t, uint32_t>> seen; // total, done
    target->beforeWrite = [&] {
        if (running->getStatus() == CopyStatus::Resizing)
            seen.push_back({ running->getTotalBlocks(), running->getBlocksDone() });
    };
    job->start();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!job->isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(job->isFinished());
    target->beforeWrite = nullptr;
    ASSERT_FALSE(seen.empty());
    uint32_t const total = seen.back().first;
    EXPECT_GT(total, 0u);
    std::set<uint32_t> counts;
    for (auto const& sample : seen) {
        if (sample.first == total)
            counts.insert(sample.second);
    }
    EXPECT_GE(counts.size(), 2u);
}

namespace {

using kmtest::Hostile;

struct HostileCase {
    char const* name;
    Hostile kind;
    uint32_t declined; // with growth asked for
};

class KeenmoveHostileTableTest : public ::testing::TestWithParam<HostileCase> {
protected:
    static void SetUpTestSuite()
    {
        FakeKernel::start().setRecording(false);
        Log::instance()->setLevel(0);
    }
    fattest::ScratchDir scratch;
};

// Asked to grow or not, a table with problems or of another kind grows nothing:
// every block of the source lands where it was on the larger target, the blocks
// after it stay zero, every volume reads back whole, and the task says why it
// did not grow; the driver program exits with its own code for that.
TEST_P(KeenmoveHostileTableTest, NoGrowthAndEveryBlockInPlace)
{
    HostileCase const& c = GetParam();
    BuiltDisk const disk = kmtest::hostileDisk(scratch, c.kind);
    ASSERT_FALSE(disk.volumes.empty());
    uint32_t const targetSectors = disk.sectors + 8192;
    std::string const zeros = scratch.path("zeros.img");
    ASSERT_TRUE(kmtest::zeroImage(zeros, targetSectors));
    for (bool const resize : { false, true }) {
        SCOPED_TRACE(resize ? "growth asked for" : "no growth asked for");
        std::string const target = scratch.path("hostile-target.img");
        ASSERT_TRUE(kmtest::zeroImage(target, targetSectors));
        kmtest::Options options;
        options.resize = resize;
        Ref<KeenmoveJob> job = kmtest::copyImage(disk.image, target, options);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->getErrorCode(), 0u);
        EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
        EXPECT_EQ(job->getGrowthDeclined(), resize ? c.declined : GrowthDeclined::none);
        for (uint32_t i = 0; i < job->plannedRanges().count(); ++i)
            EXPECT_EQ(job->targetDeltas().delta(job->plannedRanges().get(i).deltas, 0), 0u);
        // Copied whole, as a table with problems is.
        EXPECT_EQ(kmtest::differingBlocks(disk.image, target, { { 0, disk.sectors - 1 } }), "");
        EXPECT_EQ(kmtest::differingBlocks(target, zeros, { { disk.sectors, targetSectors - 1 } }), "")
            << "written past the source's end";
        for (auto const& v : disk.volumes) {
            std::string const from = scratch.path("source-volume");
            std::string const to = scratch.path("target-volume");
            ASSERT_TRUE(kmtest::extract(disk.image, v.start, v.sectors, from));
            ASSERT_TRUE(kmtest::extract(target, v.start, v.sectors, to));
            EXPECT_EQ(kmtest::compareVolumes(scratch, from, to, v), "") << "volume at " << v.start;
        }
    }
    std::string const driven = scratch.path("hostile-driven.img");
    ASSERT_TRUE(kmtest::zeroImage(driven, targetSectors));
    HostProgram driver(KORVANE_KEENMOVE_DRIVER, { "--resize", disk.image, driven });
    ASSERT_TRUE(driver.wait(300));
    EXPECT_EQ(driver.status(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, KeenmoveHostileTableTest,
    ::testing::Values(HostileCase { "EntryPastEnd", Hostile::entryPastEnd, GrowthDeclined::tableProblems },
                      HostileCase { "Overlapping", Hostile::overlap, GrowthDeclined::tableProblems },
                      HostileCase { "DiskShorterThanTable", Hostile::diskShorter, GrowthDeclined::tableProblems },
                      HostileCase { "Gpt", Hostile::gpt, GrowthDeclined::notMbr }),
    [](::testing::TestParamInfo<HostileCase> const& info) { return std::string(info.param.name); });

}

// A volume without table whose boot sector also holds a partition entry over the
// volume itself: grown, the file system would outrun that entry. The growth is
// declined, and fsck.fat on the partition the entry names finds it whole.
TEST(KeenmoveEntryOverVolumeTest, GrowthIsDeclinedAndTheEntryStillHoldsItsVolume)
{
    FakeKernel::start().setRecording(false);
    fattest::ScratchDir scratch;
    DiskSpec spec;
    spec.sectors = 69632;
    spec.wholeFs = Fs::Fat32;
    BuiltDisk disk;
    std::string message;
    ASSERT_TRUE(kmtest::buildDisk(scratch, "entry-over-volume", spec, disk, message)) << message;
    uint8_t entry[16] = { 0, 0, 2, 0, 0x0C, 0xFE, 0xFF, 0xFF, 0, 0, 0, 0 };
    for (int b = 0; b < 4; ++b)
        entry[12 + b] = uint8_t(spec.sectors >> (8 * b));
    for (uint64_t sector : { 0, 6 }) // the boot sector and its FAT32 backup
        fattest::writeAt(disk.image, sector * 512 + 0x1BE, entry, sizeof entry);
    std::vector<SfdiskPartition> const listed = sfdiskPartitions(disk.image);
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].start, 0u);

    std::string const target = scratch.path("target.img");
    ASSERT_TRUE(kmtest::zeroImage(target, spec.sectors * 2));
    kmtest::Options options;
    options.resize = true;
    Ref<KeenmoveJob> job = kmtest::copyImage(disk.image, target, options);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->getErrorCode(), 0u);
    EXPECT_EQ(job->getGrowthDeclined(), GrowthDeclined::entryOverVolume);
    std::string const from = scratch.path("source-volume");
    std::string const to = scratch.path("target-volume");
    ASSERT_TRUE(kmtest::extract(disk.image, 0, spec.sectors, from));
    ASSERT_TRUE(kmtest::extract(target, 0, uint32_t(listed[0].size), to));
    EXPECT_EQ(kmtest::compareVolumes(scratch, from, to, disk.volumes[0]), "");
}
