// Used-area copies onto targets smaller than the source, each a drive or a
// partition between others: a file system that does not fit its room is refused
// before anything is written, one that fits is copied whole. fsck.fat, ntfsfix
// and the files read back judge what was written; cmp what lies around it.

#include "copyengine/CopyTask.h"
#include "copyengine/Log.h"
#include "copyengine/keenmove/KeenmoveJob.h"
#include "copyengine/keenmove/tests/support/KeenmoveFixtures.h"
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "runtime/String.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

using kmtest::BuiltDisk;
using kmtest::DiskSpec;
using kmtest::Fs;

constexpr uint32_t volumeStart = 2048;
// Blocks after the source's volume, and of the partition after a target partition.
constexpr uint32_t tailBlocks = 1000;
constexpr uint32_t neighbourBlocks = 2048;

enum class Kind { drive, partition };
enum class Room { oneBlockShort, quarterShort, exact };

struct RoomCase {
    Fs fs;
    Kind kind;
    Room room;
};

std::string caseName(RoomCase const& c)
{
    static char const* const rooms[] = { "OneBlockShort", "QuarterShort", "Exact" };
    return std::string(kmtest::fsName(c.fs)) + (c.kind == Kind::drive ? "Drive" : "Partition") + rooms[int(c.room)];
}

// Volume sizes that each tool formats as the file system asked for.
uint32_t volumeBlocks(Fs fs)
{
    switch (fs) {
    case Fs::Fat12:
        return 8192;
    case Fs::Fat32:
        return 69632;
    default:
        return 32768;
    }
}

uint8_t typeOf(Fs fs)
{
    switch (fs) {
    case Fs::Fat12:
        return 0x01;
    case Fs::Fat32:
        return 0x0C;
    case Fs::Ntfs:
        return 0x07;
    default:
        return 0x06;
    }
}

Ref<BlockDev> firstPartition(std::string const& image)
{
    Ref<Disk> disk = Disk::createEngineView(ImageFileBlockDev::open(image), String::create());
    return disk ? Ref<BlockDev>(disk->partition(0)) : Ref<BlockDev>();
}

class KeenmoveRoomTest : public ::testing::TestWithParam<RoomCase> {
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
        sources.clear();
        Log::instance()->setLevel(Log::defaultMaxLevel);
    }

    // One source per file system: its volume at volumeStart fills its partition,
    // free blocks after it.
    static BuiltDisk const& sourceOf(Fs fs)
    {
        auto found = sources.find(fs);
        if (found != sources.end())
            return found->second;
        DiskSpec spec;
        uint32_t const blocks = volumeBlocks(fs);
        spec.sectors = volumeStart + blocks + tailBlocks;
        spec.partitions = { { volumeStart, blocks, typeOf(fs), fs, false } };
        BuiltDisk disk;
        std::string message;
        EXPECT_TRUE(kmtest::buildDisk(*scratch, std::string("source-") + kmtest::fsName(fs), spec, disk, message))
            << message;
        return sources[fs] = disk;
    }

    static fattest::ScratchDir* scratch;
    static std::map<Fs, BuiltDisk> sources;
};

fattest::ScratchDir* KeenmoveRoomTest::scratch = nullptr;
std::map<Fs, BuiltDisk> KeenmoveRoomTest::sources;

TEST_P(KeenmoveRoomTest, AFileSystemIsWrittenOnlyWhereItHasRoom)
{
    RoomCase const c = GetParam();
    BuiltDisk const& source = sourceOf(c.fs);
    ASSERT_EQ(source.volumes.size(), 1u);
    kmtest::BuiltVolume const volume = source.volumes[0];
    // The file system's own size: the whole partition (NTFS's backup boot
    // sector in its last block).
    uint32_t const own = volume.sectors;
    uint32_t const room = c.room == Room::oneBlockShort ? own - 1 : c.room == Room::quarterShort ? own - own / 4 : own;

    // The target: a drive that ends `room` blocks after volumeStart, or a
    // partition of `room` blocks at volumeStart with a partition of random bytes
    // after it.
    std::string target = scratch->path("target-" + caseName(c) + ".img");
    uint32_t targetSectors = volumeStart + room;
    uint32_t areaStart = volumeStart;
    if (c.kind == Kind::drive) {
        ASSERT_TRUE(kmtest::zeroImage(target, targetSectors));
    } else {
        DiskSpec spec;
        targetSectors = volumeStart + room + neighbourBlocks;
        spec.sectors = targetSectors;
        spec.partitions = { { volumeStart, room, typeOf(c.fs), Fs::None, false },
                            { volumeStart + room, neighbourBlocks, 0x83, Fs::None, false } };
        BuiltDisk built;
        std::string message;
        ASSERT_TRUE(kmtest::buildDisk(*scratch, "target-" + caseName(c), spec, built, message)) << message;
        target = built.image;
    }
    std::string const before = scratch->path("target-before.img");
    ASSERT_EQ(fattest::run("cp " + fattest::quoted(target) + " " + fattest::quoted(before)).exitCode, 0);

    Ref<KeenmoveJob> job = c.kind == Kind::drive
        ? kmtest::copyDevices(ImageFileBlockDev::open(source.image), ImageFileBlockDev::open(target))
        : kmtest::copyDevices(firstPartition(source.image), firstPartition(target));
    ASSERT_TRUE(job);

    if (c.room != Room::exact) {
        EXPECT_EQ(job->getErrorCode(), CopyError::FileSystemTooLarge);
        EXPECT_FALSE(job->isCopyDone());
        EXPECT_FALSE(job->isTargetTouched());
        EXPECT_FALSE(job->isVerified());
        EXPECT_EQ(job->plannedBlocks(), 0u);
        fattest::CommandResult const same = fattest::run("cmp " + fattest::quoted(before) + " "
                                                         + fattest::quoted(target));
        EXPECT_EQ(same.exitCode, 0) << "the target was written: " << same.output;
        return;
    }

    // Room for the file system: copied whole and sound, nothing around it touched.
    EXPECT_EQ(job->getErrorCode(), 0u);
    EXPECT_TRUE(job->isVerified());
    EXPECT_EQ(job->getTotalVerifyErrors(), 0u);
    std::string const from = scratch->path("source-volume");
    std::string const to = scratch->path("target-volume");
    ASSERT_TRUE(kmtest::extract(source.image, volume.start, own, from));
    ASSERT_TRUE(kmtest::extract(target, areaStart, own, to));
    EXPECT_EQ(kmtest::compareVolumes(*scratch, from, to, volume), "");
    if (c.kind == Kind::partition) {
        kmtest::Runs const around = { { 0, areaStart - 1 }, { areaStart + room, targetSectors - 1 } };
        EXPECT_EQ(kmtest::differingBlocks(before, target, around), "");
    }
}

std::vector<RoomCase> roomCases()
{
    std::vector<RoomCase> cases;
    for (Fs fs : { Fs::Fat12, Fs::Fat16, Fs::Fat32, Fs::Ntfs }) {
        for (Kind kind : { Kind::drive, Kind::partition }) {
            for (Room room : { Room::oneBlockShort, Room::quarterShort, Room::exact })
                cases.push_back({ fs, kind, room });
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Targets, KeenmoveRoomTest, ::testing::ValuesIn(roomCases()),
                         [](::testing::TestParamInfo<RoomCase> const& info) { return caseName(info.param); });

}
