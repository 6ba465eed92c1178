// The used-area copy of a disk image made by the real tools to several image
// files at once, one of which fails: a device that is full after some blocks, or
// an image on a host file system that runs out of space. The failing target is
// given up; every other one holds the planned blocks and passes fsck.fat,
// ntfsfix and the file comparisons. Growing the last partition on the larger
// targets only.

#include "copyengine/Log.h"
#include "copyengine/keenmove/MultiKeenmoveJob.h"
#include "copyengine/keenmove/tests/support/KeenmoveFixtures.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/Sfdisk.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

using kmtest::BuiltDisk;
using kmtest::DiskSpec;
using kmtest::Fs;
using kmtest::Runs;

constexpr uint32_t bufferBytes = 0x10000;
constexpr uint32_t writeErrorLimit = 256;

using kmtest::runToEnd;

using kmtest::targetList;

Runs planRuns(KeenmoveJob const& job)
{
    Runs runs;
    for (uint32_t i = 0; i < job.plannedRanges().count(); ++i)
        runs.push_back({ job.plannedRanges().get(i).first, job.plannedRanges().get(i).last });
    return fattest::merged(runs);
}

enum class Fault { FullAfterBlocks, HostFileSystemFull };

struct FailingTargetCase {
    char const* name;
    uint32_t targets;
    uint32_t failing;
    Fault fault;
};

std::ostream& operator<<(std::ostream& out, FailingTargetCase const& c)
{
    return out << c.name;
}

class MultiKeenmoveCopyTest : public ::testing::TestWithParam<FailingTargetCase> {
protected:
    static void SetUpTestSuite()
    {
        FakeKernel::start().setRecording(false);
        Log::instance()->setLevel(0);
        scratch = new fattest::ScratchDir();
        // A FAT16 and an NTFS partition with a gap between them and data after them.
        DiskSpec spec;
        spec.sectors = 90112;
        spec.partitions = {
            { 2048, 32768, 0x06, Fs::Fat16, false },
            { 36864, 49152, 0x07, Fs::Ntfs, false },
        };
        std::string message;
        built = kmtest::buildDisk(*scratch, "source", spec, disk, message);
        EXPECT_TRUE(built) << message;
    }
    static void TearDownTestSuite()
    {
        if (!mountPoint.empty())
            fattest::run("umount -l " + fattest::quoted(mountPoint));
        mountPoint.clear();
        delete scratch;
        scratch = nullptr;
        Log::instance()->setLevel(Log::defaultMaxLevel);
    }

    // An image of the source's size on a host file system with room for `bytes`:
    // its writes fail with ENOSPC once the room is used. Empty when no file system
    // can be mounted here.
    static std::string imageOnSmallFileSystem(uint32_t bytes)
    {
        if (mountPoint.empty()) {
            std::string const point = scratch->path("small-fs");
            fattest::run("mkdir -p " + fattest::quoted(point));
            if (geteuid() != 0
                || fattest::run("mount -t tmpfs -o size=" + std::to_string(bytes) + " korvane-full "
                                + fattest::quoted(point))
                        .exitCode
                    != 0)
                return {};
            mountPoint = point;
        }
        std::string const image = mountPoint + "/target.img";
        std::remove(image.c_str());
        return kmtest::zeroImage(image, disk.sectors) ? image : std::string();
    }

    // What the checkers and the files say of a copy; empty when it is whole.
    static std::string problemsOf(std::string const& image, Runs const& plan)
    {
        std::string problems = kmtest::differingBlocks(disk.image, image, plan);
        if (!problems.empty())
            problems = "planned blocks differ: " + problems + "\n";
        for (auto const& v : disk.volumes) {
            std::string const from = scratch->path("source-volume");
            std::string const to = scratch->path("target-volume");
            if (!kmtest::extract(disk.image, v.start, v.sectors, from)
                || !kmtest::extract(image, v.start, v.sectors, to))
                return "cannot extract the volumes";
            problems += kmtest::compareVolumes(*scratch, from, to, v);
        }
        return problems;
    }

    static fattest::ScratchDir* scratch;
    static BuiltDisk disk;
    static bool built;
    static std::string mountPoint;
};

fattest::ScratchDir* MultiKeenmoveCopyTest::scratch = nullptr;
BuiltDisk MultiKeenmoveCopyTest::disk;
bool MultiKeenmoveCopyTest::built = false;
std::string MultiKeenmoveCopyTest::mountPoint;

TEST_P(MultiKeenmoveCopyTest, FailingTargetIsGivenUpTheOthersAreWholeCopies)
{
    FailingTargetCase const& c = GetParam();
    ASSERT_TRUE(built);
    std::vector<std::string> images;
    std::vector<Ref<BlockDev>> devices;
    for (uint32_t t = 0; t < c.targets; ++t) {
        std::string image = scratch->path("target-" + std::to_string(t) + ".img");
        if (t == c.failing && c.fault == Fault::HostFileSystemFull) {
            image = imageOnSmallFileSystem(4 << 20);
            if (image.empty())
                GTEST_SKIP() << "mounting a small file system needs the super-user";
        } else {
            ASSERT_TRUE(kmtest::zeroImage(image, disk.sectors));
        }
        Ref<BlockDev> device = ImageFileBlockDev::open(image);
        ASSERT_TRUE(device) << image;
        if (t == c.failing && c.fault == Fault::FullAfterBlocks) {
            Ref<FaultyBlockDev> full = FaultyBlockDev::create(device);
            full->setFullAfter(20000);
            device = full;
        }
        images.push_back(image);
        devices.push_back(device);
    }

    Ref<MultiKeenmoveJob> job = MultiKeenmoveJob::create(
        ImageFileBlockDev::open(disk.image), targetList(devices),
        kmtest::jobOptions(bufferBytes, kmtest::On::verify | kmtest::On::overlapIo), writeErrorLimit, Ref<PMem>());
    ASSERT_TRUE(job);
    ASSERT_TRUE(runToEnd(*job));
    devices.clear();
    Runs const plan = planRuns(*job);
    EXPECT_EQ(job->getReadErrors(), 0u);
    EXPECT_TRUE(job->hasTargetFailed(c.failing));
    EXPECT_GE(job->getWriteErrors(c.failing), writeErrorLimit);
    EXPECT_LT(job->blocksWritten(c.failing), job->plannedBlocks());
    for (uint32_t t = 0; t < c.targets; ++t) {
        if (t == c.failing)
            continue;
        EXPECT_FALSE(job->hasTargetFailed(t)) << t;
        EXPECT_EQ(job->getWriteErrors(t), 0u) << t;
        EXPECT_EQ(job->getVerifyErrors(t), 0u) << t;
        EXPECT_EQ(job->blocksWritten(t), job->plannedBlocks()) << t;
        EXPECT_EQ(problemsOf(images[t], plan), "") << "target " << t;
    }
    job.release();
    // The failing copy stopped short.
    EXPECT_NE(kmtest::differingBlocks(disk.image, images[c.failing], plan), "");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, MultiKeenmoveCopyTest,
    ::testing::Values(FailingTargetCase { "TwoTargetsOneFull", 2, 1, Fault::FullAfterBlocks },
                      FailingTargetCase { "FourTargetsOneFull", 4, 2, Fault::FullAfterBlocks },
                      FailingTargetCase { "TwoTargetsOneOnAFullHostFileSystem", 2, 0, Fault::HostFileSystemFull },
                      FailingTargetCase { "FourTargetsOneOnAFullHostFileSystem", 4, 3, Fault::HostFileSystemFull }),
    [](::testing::TestParamInfo<FailingTargetCase> const& info) { return std::string(info.param.name); });

// One source to a target of its size and to a larger one, with resize: the last
// partition grows on the larger target alone; both are verified and checked.
TEST(MultiKeenmoveGrowthTest, OnlyTheLargerTargetGrows)
{
    FakeKernel::start().setRecording(false);
    Log::instance()->setLevel(0);
    fattest::ScratchDir scratch;
    DiskSpec spec;
    spec.sectors = 2048 + 20480 + 60000 + 1000;
    spec.partitions = { { 2048, 20480, 0x06, Fs::Fat16, false }, { 22528, 60000, 0x06, Fs::Fat16, false } };
    BuiltDisk disk;
    std::string message;
    ASSERT_TRUE(kmtest::buildDisk(scratch, "source", spec, disk, message)) << message;
    uint32_t const largerSectors = 200000;
    std::string const same = scratch.path("same.img");
    std::string const larger = scratch.path("larger.img");
    ASSERT_TRUE(kmtest::zeroImage(same, spec.sectors));
    ASSERT_TRUE(kmtest::zeroImage(larger, largerSectors));
    Ref<MultiKeenmoveJob> job = MultiKeenmoveJob::create(
        ImageFileBlockDev::open(disk.image),
        targetList({ ImageFileBlockDev::open(same), ImageFileBlockDev::open(larger) }),
        kmtest::jobOptions(bufferBytes, kmtest::On::verify | kmtest::On::overlapIo | kmtest::On::resize), 0xFFFFFFFFu,
        Ref<PMem>());
    ASSERT_TRUE(job);
    ASSERT_TRUE(runToEnd(*job));
    EXPECT_EQ(job->getTotalWriteErrors(), 0u);
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
    job.release();

    kmtest::BuiltVolume const last = disk.volumes.back();
    uint32_t const newSize = largerSectors - last.start;
    std::string messages;
    EXPECT_TRUE(sfdiskVerify(larger, &messages)) << messages;
    std::vector<SfdiskPartition> const grown = sfdiskPartitions(larger);
    ASSERT_EQ(grown.size(), 2u);
    EXPECT_EQ(grown[1].size, newSize);
    std::vector<SfdiskPartition> const kept = sfdiskPartitions(same);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].size, last.sectors);

    std::string const from = scratch.path("source-volume");
    std::string const to = scratch.path("target-volume");
    ASSERT_TRUE(kmtest::extract(disk.image, last.start, last.sectors, from));
    ASSERT_TRUE(kmtest::extract(larger, last.start, newSize, to));
    EXPECT_EQ(kmtest::compareVolumes(scratch, from, to, last), "");
    EXPECT_EQ(fattest::fsck(to).totalSectors, newSize);
    ASSERT_TRUE(kmtest::extract(same, last.start, last.sectors, to));
    EXPECT_EQ(kmtest::compareVolumes(scratch, from, to, last), "");
    EXPECT_EQ(fattest::fsck(to).totalSectors, last.sectors);
    kmtest::BuiltVolume const first = disk.volumes.front();
    for (std::string const& image : { same, larger }) {
        ASSERT_TRUE(kmtest::extract(disk.image, first.start, first.sectors, from));
        ASSERT_TRUE(kmtest::extract(image, first.start, first.sectors, to));
        EXPECT_EQ(kmtest::compareVolumes(scratch, from, to, first), "") << image;
    }
}

}
