// Images of fixture drives made by the real tools, created on FAT volumes and a
// host volume and read back with the block stream reader: the used runs (by the
// tools' reading of each file system) and every block outside the partitions
// equal the source; fsck.fat finds the storage volume clean.

#include "copyengine/image/ImageCreateTask.h"
#include "copyengine/image/ImageError.h"
#include "copyengine/image/ImageDescriptor.h"

#include "copyengine/image/tests/support/CreatedImageSupport.h"
#include "copyengine/image/tests/support/PlaceTestSupport.h"
#include "copyengine/keenmove/tests/support/KeenmoveFixtures.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"

using namespace fatfiles;
using createdimage::Contents;
using kmtest::BuiltDisk;
using kmtest::DiskSpec;
using kmtest::Fs;
using placetest::Place;

namespace {

constexpr uint32_t bufferBytes = 0x8000;

struct Options {
    bool usedOnly = true;
    bool verify = true;
    bool deferErrors = false;
    bool overlapIo = true;
};

class ImageCreateTaskTest : public createdimage::CreatedImageTest {
protected:
    Ref<BackupSettings> settings(Options const& options, char const* name = "backup")
    {
        Ref<BackupSettings> made = BackupSettings::create();
        made->setName(text(name));
        made->setBufferBytes(bufferBytes);
        made->setUsedOnly(options.usedOnly);
        made->setVerify(options.verify);
        made->setDeferErrors(options.deferErrors);
        made->setOverlapIo(options.overlapIo);
        return made;
    }

    // A task over the source with the transfer buffer attached, one target per accessor.
    Ref<ImageCreateTask> task(Ref<BlockDev> const& source, std::vector<Ref<ImageAccessor>> const& targets,
                              Ref<BackupSettings> const& chosen)
    {
        Ref<PMem> memory = PMem::create(bufferBytes, false, 0);
        if (!memory)
            return Ref<ImageCreateTask>();
        source->attach(memory);
        Ref<TList<Ref<ImageAccessor>>> list = TList<Ref<ImageAccessor>>::create();
        for (auto const& target : targets)
            list->ins(list->count(), target);
        return ImageCreateTask::create(source, Ref<PMemWindow>(new PMemWindow(memory, 0, bufferBytes)), list, chosen);
    }
};

TEST_P(ImageCreateTaskTest, PartitionedDriveGivesGapAndVolumeStreamsWithTheUsedBlocks)
{
    BuiltDisk const disk = partitionedDisk();
    for (bool overlap : { true, false }) {
        SCOPED_TRACE(overlap ? "overlapped" : "direct");
        char const* name = overlap ? "overlapped" : "direct";
        Options options;
        options.overlapIo = overlap;
        Ref<ImageCreateTask> created = task(ImageFileBlockDev::open(disk.image), { accessor() }, settings(options, name));
        ASSERT_TRUE(created);
        ASSERT_TRUE(kmtest::runToEnd(*created));
        EXPECT_EQ(created->getErrorCode(), 0u);
        EXPECT_TRUE(created->isCopyDone());
        EXPECT_TRUE(created->isVerified());
        EXPECT_EQ(created->getTotalVerifyErrors(), 0u);
        EXPECT_EQ(created->getTotalVerifyReadErrors(), 0u);
        created.release();

        Ref<ImageDescriptor> descriptor = accessor()->openImage(text(name))->getDescriptor();
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->getKind(), 1u);
        EXPECT_FALSE(descriptor->isUnfinished());
        Contents const contents = readBack(name);
        std::vector<uint64_t> starts;
        std::vector<bool> volumes;
        for (auto const& stream : contents.streams) {
            starts.push_back(stream.start);
            volumes.push_back(stream.volume);
            EXPECT_TRUE(stream.endSeen);
        }
        EXPECT_EQ(starts, (std::vector<uint64_t> { 0, 63, 24639, 28000, 52576 }));
        EXPECT_EQ(volumes, (std::vector<bool> { false, true, false, true, false }));
        EXPECT_EQ(createdimage::mismatches(contents, disk.image, expectedRuns(scratch, disk)), "");
    }
    expectClean();
}

TEST_P(ImageCreateTaskTest, WholeVolumeWithEveryBlock)
{
    BuiltDisk const disk = build("fat12", DiskSpec { 4000, {}, Fs::Fat12 });
    Options options;
    options.usedOnly = false;
    Ref<ImageCreateTask> created = task(ImageFileBlockDev::open(disk.image), { accessor() }, settings(options));
    ASSERT_TRUE(created);
    ASSERT_TRUE(kmtest::runToEnd(*created));
    EXPECT_TRUE(created->isCopyDone());
    EXPECT_EQ(created->getTotalBlocks(), 4000u);
    EXPECT_EQ(created->getTotalVerifyErrors(), 0u);
    Ref<ImageDescriptor> descriptor = accessor()->openImage(text("backup"))->getDescriptor();
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->getKind(), 2u);
    EXPECT_TRUE(descriptor->hasAllBlocks());
    Contents const contents = readBack();
    ASSERT_EQ(contents.streams.size(), 1u);
    EXPECT_TRUE(contents.streams[0].volume);
    EXPECT_EQ(contents.streams[0].blockCount, 4000u);
    EXPECT_EQ(createdimage::mismatches(contents, disk.image, { { 0, 3999 } }), "");
    expectClean();
}

TEST_P(ImageCreateTaskTest, DeferredBlocksAreRestorableAndCountedOnce)
{
    BuiltDisk const disk = partitionedDisk();
    fattest::Runs const runs = expectedRuns(scratch, disk);
    // Blocks of files on the FAT16 volume and of the gap fail twice: the copy pass
    // (which tries a failing block again at once) stores what the failed reads
    // left, the retry pass reads them.
    Ref<FaultyBlockDev> source = FaultyBlockDev::create(ImageFileBlockDev::open(disk.image));
    ASSERT_TRUE(source);
    source->failReads(150, 3, 2);
    source->failReads(25000, 5, 2);
    Options options;
    options.deferErrors = true;
    Ref<ImageCreateTask> created = task(Ref<BlockDev>(source), { accessor() }, settings(options));
    ASSERT_TRUE(created);
    ASSERT_TRUE(kmtest::runToEnd(*created));
    EXPECT_TRUE(created->isCopyDone());
    EXPECT_EQ(created->getTotalVerifyErrors(), 0u);
    EXPECT_EQ(created->getTotalVerifyReadErrors(), 0u);
    EXPECT_GT(source->counters().failedReads, 0u);
    for (uint32_t block : { 150u, 152u, 25000u, 25004u })
        EXPECT_FALSE(source->readFails(block)) << block;
    created.release();

    EXPECT_FALSE(accessor()->openImage(text("backup"))->getDescriptor()->isUnfinished());
    Contents const contents = readBack();
    EXPECT_EQ(createdimage::mismatches(contents, disk.image, runs), "");
    EXPECT_EQ(createdimage::mismatches(contents, disk.image, { { 150, 152 }, { 25000, 25004 } }), "");
    // Each stream counts its blocks once, whichever pass read them.
    uint64_t counted = 0;
    for (auto const& stream : contents.streams)
        counted += stream.blockCount;
    EXPECT_EQ(counted, contents.blocks.size());
    expectClean();
}

TEST_P(ImageCreateTaskTest, ExistingNameIsRefusedAndTheOldImageKept)
{
    BuiltDisk const disk = build("fat12", DiskSpec { 4000, {}, Fs::Fat12 });
    Options options;
    options.verify = false;
    {
        Ref<ImageCreateTask> first = task(ImageFileBlockDev::open(disk.image), { accessor() }, settings(options));
        ASSERT_TRUE(first && kmtest::runToEnd(*first));
        ASSERT_TRUE(first->isCopyDone());
    }
    std::set<std::string> const before = listing("Korvane Images/backup.img");
    Ref<ImageCreateTask> second = task(ImageFileBlockDev::open(disk.image), { accessor() }, settings(options));
    ASSERT_TRUE(second && kmtest::runToEnd(*second));
    EXPECT_EQ(second->getErrorCode(), ImageError::Exists);
    EXPECT_FALSE(second->isCopyDone());
    second.release();
    EXPECT_EQ(listing("Korvane Images/backup.img"), before);
    EXPECT_FALSE(accessor()->openImage(text("backup"))->getDescriptor()->isUnfinished());
    expectClean();
}

TEST_P(ImageCreateTaskTest, TooSmallTargetStopsTheTaskBeforeReading)
{
    BuiltDisk const disk = partitionedDisk();
    std::string const small = makeFat(12, "small.img");
    Ref<FaultyBlockDev> source = FaultyBlockDev::create(ImageFileBlockDev::open(disk.image));
    ASSERT_TRUE(source);
    Ref<ImageAccessor> smallPlace = FSImageAccessorFactory::create(Ref<BlockDev>(ImageFileBlockDev::open(small)));
    Ref<ImageCreateTask> created = task(Ref<BlockDev>(source), { accessor(), smallPlace }, settings(Options()));
    ASSERT_TRUE(created);
    ASSERT_TRUE(kmtest::runToEnd(*created));
    EXPECT_EQ(created->getErrorCode(), ImageError::NoSpace);
    EXPECT_EQ(created->getWriteErrors(0), 0u);
    EXPECT_FALSE(created->isCopyDone());
    // Only the table and the volumes' boot areas were read to plan the streams.
    EXPECT_LT(source->counters().blocksRead, 2000u);
}

INSTANTIATE_TEST_SUITE_P(Places, ImageCreateTaskTest, placetest::allPlaces(), placetest::placeName);

}
