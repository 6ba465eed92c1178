// The image functions over FAT volumes and a host volume: images made through
// them read back equal to their sources, plain images byte for byte; refusals
// come back as finished tasks with their codes; listing, sizing, formatting.

#include "copyengine/image/ImagingCopyTask.h"
#include "copyengine/image/ImageError.h"
#include "copyengine/image/ImageStreamWriter.h"

#include "copyengine/image/tests/support/CreatedImageSupport.h"
#include "copyengine/keenmove/tests/support/KeenmoveRuns.h"
#include "platform/oslogfile/FileLog.h"

#include "disk/tests/support/FakeBlockDev.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace fatfiles;
using createdimage::Contents;
using kmtest::BuiltDisk;
using kmtest::DiskSpec;
using kmtest::Fs;
using placetest::Place;

namespace {

constexpr uint32_t bufferBytes = 0x10000;

// A source without a file system (every block is copied) whose reads from block
// 256 on wait while it is closed.
class GatedSource final : public FakeBlockDev {
public:
    explicit GatedSource(uint32_t blocks)
        : FakeBlockDev(blocks, 512)
        , m_bytes(size_t(blocks) * 512, 0x5A)
    {
    }

    std::atomic<bool> open { true };
    std::atomic<uint32_t> waiting { 0 };

protected:
    bool readBlocks(uint32_t start, uint32_t count, uint8_t* buffer) override
    {
        if (start >= 256) {
            ++waiting;
            while (!open.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --waiting;
        }
        std::memcpy(buffer, m_bytes.data() + size_t(start) * 512, size_t(count) * 512);
        return true;
    }
    bool writeBlocks(uint32_t, uint32_t, uint8_t const*) override { return false; }

private:
    std::vector<uint8_t> m_bytes;
};

class ImagingCopyTaskTest : public imagetest::ImagingLogCapture<createdimage::CreatedImageTest> {
protected:
    static Ref<BackupSettings> settings(bool plain, uint32_t buffer = bufferBytes)
    {
        Ref<BackupSettings> made = BackupSettings::create();
        made->setName(text("backup"));
        made->setBufferBytes(buffer);
        made->setPlainImage(plain);
        made->setVerify(true);
        return made;
    }

    // The image function of the place, over the source.
    Ref<CopyTask> create(Ref<BlockDev> const& source, Ref<BackupSettings> const& chosen)
    {
        if (!onFat()) {
            Ref<TList<uint32_t>> drives = TList<uint32_t>::create();
            drives->ins(0, hostvolume::driveC);
            return ImagingCopyTask::createImageW32(source, drives, chosen);
        }
        return ImagingCopyTask::createImage(source, kmtest::targetList({ Ref<BlockDev>(fatDevice()) }), chosen);
    }
};

TEST_P(ImagingCopyTaskTest, BlockStreamImageHoldsTheUsedBlocks)
{
    BuiltDisk const disk = partitionedDisk();
    Ref<CopyTask> task = create(ImageFileBlockDev::open(disk.image), settings(false));
    ASSERT_TRUE(task);
    ASSERT_TRUE(kmtest::runToEnd(*task));
    EXPECT_EQ(task->getErrorCode(), 0u);
    EXPECT_TRUE(task->isCopyDone());
    EXPECT_TRUE(task->isVerified());
    EXPECT_EQ(task->getTotalVerifyErrors(), 0u);
    task.release();
    Contents const contents = readBack();
    EXPECT_EQ(contents.streams.size(), 5u);
    EXPECT_EQ(createdimage::mismatches(contents, disk.image, expectedRuns(scratch, disk)), "");
    expectClean();
}

TEST_P(ImagingCopyTaskTest, PlainImageHoldsEveryBlockAndItsNameIsNotTakenTwice)
{
    BuiltDisk const disk = build("fat12", DiskSpec { 4000, {}, Fs::Fat12 });
    Ref<CopyTask> task = create(ImageFileBlockDev::open(disk.image), settings(true));
    ASSERT_TRUE(task);
    ASSERT_TRUE(kmtest::runToEnd(*task));
    EXPECT_EQ(task->getErrorCode(), 0u);
    EXPECT_TRUE(task->isCopyDone());
    task.release();
    Ref<ImageDescriptor> descriptor = accessor()->openImage(text("backup"))->getDescriptor();
    ASSERT_TRUE(descriptor);
    EXPECT_TRUE(descriptor->isPlainImage());
    EXPECT_FALSE(descriptor->isUnfinished());
    EXPECT_TRUE(stored("Korvane Images/backup.img/data") == fattest::readFile(disk.image));
    expectClean();

    std::set<std::string> const before = listing("Korvane Images/backup.img");
    for (bool plain : { true, false }) {
        SCOPED_TRACE(plain ? "plain" : "block stream");
        logFile = Ref<CaptureOutStrm>();
        Ref<CopyTask> again = create(ImageFileBlockDev::open(disk.image), settings(plain));
        ASSERT_TRUE(again);
        ASSERT_TRUE(kmtest::runToEnd(*again));
        EXPECT_EQ(again->getErrorCode(), ImageError::Exists);
        EXPECT_FALSE(again->isCopyDone());
        EXPECT_NE(imagingLogText().find("Image already exists"), std::string::npos) << imagingLogText();
    }
    EXPECT_EQ(listing("Korvane Images/backup.img"), before);
    EXPECT_TRUE(stored("Korvane Images/backup.img/data") == fattest::readFile(disk.image));
    expectClean();
}

TEST_P(ImagingCopyTaskTest, CancelledPlainImageIsListedAndOpenedUnfinished)
{
    Ref<GatedSource> source(new GatedSource(2000));
    Ref<CopyTask> task = create(Ref<BlockDev>(source), settings(true, 0x2000));
    ASSERT_TRUE(task);
    source->open.store(false);
    task->start();
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Held in a read of the copy pass, not of the planning.
    auto const held = [&] { return task->getStatus() == CopyStatus::Copying && source->waiting.load() > 0; };
    while (!held() && std::chrono::steady_clock::now() < deadline) {
        source->open.store(task->getStatus() != CopyStatus::Copying);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(held());
    task->pause();
    task->cancel();
    source->open.store(true);
    while (!task->isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(task->isFinished());
    EXPECT_LT(task->getBlocksDone(), 2000u);
    task.release();
    {
        Ref<ImageReader> image = accessor()->openImage(text("backup"));
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->getDescriptor()->isPlainImage());
        EXPECT_TRUE(image->getDescriptor()->isUnfinished());
    }
    Ref<TList<Ref<ImageDescriptor>>> list = onFat() ? ImagingCopyTask::listImages(fatDevice())
                                                    : ImagingCopyTask::listImagesW32(hostvolume::driveC);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 1u);
    EXPECT_TRUE(list->get(0)->isUnfinished());
    expectClean();
}

// A finished plain image task holds no memory on its target any more: the task
// itself may go later (its worker's reference last), after the next task has
// attached its own memory to the same target.
TEST_P(ImagingCopyTaskTest, FinishedPlainImageLeavesItsTargetToTheNextTask)
{
    if (GetParam() != Place::fat16)
        GTEST_SKIP() << "one FAT place shows it";
    Ref<MemoryBlockDev> target = MemoryBlockDev::create(40 * 2048);
    ASSERT_TRUE(ImagingCopyTask::format(Ref<BlockDev>(target)));
    Ref<CopyTask> task = ImagingCopyTask::createImage(Ref<BlockDev>(MemoryBlockDev::create(2048)),
                                                      kmtest::targetList({ Ref<BlockDev>(target) }), settings(true));
    ASSERT_TRUE(task);
    ASSERT_TRUE(kmtest::runToEnd(*task));
    EXPECT_EQ(task->getErrorCode(), 0u);
    EXPECT_FALSE(target->attached());
    Ref<TList<Ref<ImageDescriptor>>> listed = ImagingCopyTask::listImages(Ref<BlockDev>(target));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->count(), 1u);
    EXPECT_FALSE(listed->get(0)->isUnfinished());
    Ref<PMem> next = PMem::create(0x1000, false, 0);
    target->attach(next);
    task.release();
    EXPECT_EQ(target->attached(), next);
}

TEST_P(ImagingCopyTaskTest, TooLittleRoomIsRefusedBeforeAnythingIsWritten)
{
    if (!onFat())
        GTEST_SKIP() << "the host volume's room is the machine's";
    // A plain image of a source larger than the storage volume.
    std::string const large = scratch.path("large.img");
    ASSERT_TRUE(kmtest::zeroImage(large, 200000));
    Ref<CopyTask> task = create(ImageFileBlockDev::open(large), settings(true));
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->isFinished());
    EXPECT_EQ(task->getErrorCode(), ImageError::NoSpace);
    EXPECT_NE(imagingLogText().find("Not enough free space on target(s)"), std::string::npos);
    EXPECT_TRUE(listing("Korvane Images").empty());
    // A transfer buffer whose slices are below a page.
    Ref<CopyTask> small = create(ImageFileBlockDev::open(large), settings(false, 1000));
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->isFinished());
    EXPECT_EQ(small->getErrorCode(), ImageError::Storage);
    expectClean();
}

// A plain file where the images folder goes: no image is made and nothing is
// written over the file; the task names the folder as its cause.
TEST_P(ImagingCopyTaskTest, AFileInPlaceOfTheImagesFolderIsNoFolder)
{
    std::string const local = scratch.path("in-the-way");
    HostDeviceTest::writeFile(local, "not a folder");
    if (onFat())
        mtools("mcopy -i " + fattest::quoted(image) + " " + fattest::quoted(local) + " "
               + fattest::quoted("::Korvane Images"));
    else
        fattest::run("cp " + fattest::quoted(local) + " " + fattest::quoted(volume + "/Korvane Images"));
    ASSERT_EQ(stored("Korvane Images"), "not a folder");
    BuiltDisk const disk = partitionedDisk();
    for (bool const plain : { true, false }) {
        Ref<CopyTask> task = create(ImageFileBlockDev::open(disk.image), settings(plain));
        ASSERT_TRUE(task);
        ASSERT_TRUE(kmtest::runToEnd(*task));
        EXPECT_EQ(task->getErrorCode(), ImageError::NoFolder) << plain;
        EXPECT_FALSE(task->isCopyDone()) << plain;
        task.release();
        EXPECT_NE(imagingLogText().find("The images folder could not be made"), std::string::npos) << plain;
        EXPECT_EQ(stored("Korvane Images"), "not a folder") << plain;
        EXPECT_EQ(listing(""), (std::set<std::string> { "Korvane Images" })) << plain;
    }
    expectClean();
}

TEST_P(ImagingCopyTaskTest, ListingGivesTheImageDirectoriesOnly)
{
    for (char const* name : { "a", "b" }) {
        Ref<ImageWriter> writer = accessor()->createImage(text(name), false);
        ASSERT_TRUE(writer);
        Ref<ImageStreamWriter> stream = writer->addStream(0, true);
        ASSERT_TRUE(stream);
        stream->finish();
    }
    // Foreign files beside them, one named like an image without its ending.
    for (char const* foreign : { "notes.txt", "a.txt" }) {
        std::string const local = scratch.path(foreign);
        HostDeviceTest::writeFile(local, "foreign");
        if (onFat())
            mtools("mcopy -i " + fattest::quoted(image) + " " + fattest::quoted(local) + " "
                   + fattest::quoted(std::string("::Korvane Images/") + foreign));
        else
            fattest::run("cp " + fattest::quoted(local) + " " + fattest::quoted(volume + "/Korvane Images/" + foreign));
    }
    Ref<TList<Ref<ImageDescriptor>>> list = onFat() ? ImagingCopyTask::listImages(fatDevice())
                                                    : ImagingCopyTask::listImagesW32(hostvolume::driveC);
    ASSERT_TRUE(list);
    std::multiset<std::string> names;
    for (uint32_t i = 0; i < list->count(); ++i)
        names.insert(str(list->get(i)->getName()));
    EXPECT_EQ(names, (std::multiset<std::string> { "a", "b" }));
}

TEST_P(ImagingCopyTaskTest, StorageQueries)
{
    if (!onFat()) {
        uint64_t free = 0;
        ASSERT_TRUE(ImagingCopyTask::canStoreImagesW32(hostvolume::driveC, &free));
        std::string const df = fattest::run("df -B512 --output=avail " + fattest::quoted(volume) + " | tail -1").output;
        double const expected = std::stod(df);
        EXPECT_NEAR(double(free), expected, expected / 100 + 2048);
        Ref<TList<Ref<ImageDescriptor>>> none = ImagingCopyTask::listImagesW32(hostvolume::driveC);
        ASSERT_TRUE(none);
        EXPECT_EQ(none->count(), 0u);
        return;
    }
    uint64_t free = 0;
    EXPECT_TRUE(ImagingCopyTask::canStoreImages(fatDevice(), &free));
    fattest::FsckReport const report = fattest::fsck(image);
    EXPECT_GT(free, 0u);
    EXPECT_LE(free, uint64_t(report.dataClusters) * report.clusterBytes / 512);
    EXPECT_FALSE(ImagingCopyTask::canStoreImages(Ref<BlockDev>(), &free));

    // A blank partition: nothing to keep images on until it is formatted.
    std::string const partition = scratch.path("partition.img");
    ASSERT_TRUE(kmtest::zeroImage(partition, 70000));
    EXPECT_FALSE(ImagingCopyTask::canStoreImages(ImageFileBlockDev::open(partition), nullptr));
    EXPECT_TRUE(ImagingCopyTask::listImages(ImageFileBlockDev::open(partition))->count() == 0);
    EXPECT_TRUE(ImagingCopyTask::format(ImageFileBlockDev::open(partition)));
    fattest::FsckReport const formatted = fattest::fsck(partition);
    EXPECT_TRUE(formatted.clean) << formatted.output;
    EXPECT_EQ(formatted.fatBits, 32u);
    EXPECT_TRUE(ImagingCopyTask::canStoreImages(ImageFileBlockDev::open(partition), nullptr));
    // Too small for FAT32.
    std::string const tiny = scratch.path("tiny.img");
    ASSERT_TRUE(kmtest::zeroImage(tiny, 2000));
    EXPECT_FALSE(ImagingCopyTask::format(ImageFileBlockDev::open(tiny)));
}

TEST_P(ImagingCopyTaskTest, EstimateCountsOutsideAreasWholeAndVolumesByTheirUsedBlocks)
{
    if (GetParam() != Place::fat16)
        GTEST_SKIP() << "does not depend on the place";
    std::string const blank = scratch.path("blank.img");
    ASSERT_TRUE(kmtest::zeroImage(blank, 10000));
    EXPECT_EQ(ImagingCopyTask::estimateImageSize(ImageFileBlockDev::open(blank)), 10000u + 50u);

    // The file systems count the blocks after their last whole cluster as used,
    // the tools' maps do not: at most a cluster less per volume.
    BuiltDisk const disk = partitionedDisk();
    uint64_t used = 0;
    for (auto const& run : expectedRuns(scratch, disk))
        used += run.second - run.first + 1;
    uint64_t const estimate = ImagingCopyTask::estimateImageSize(ImageFileBlockDev::open(disk.image));
    EXPECT_GE(estimate, used + used / 200);
    EXPECT_LE(estimate, used + used / 200 + 4 + 8);
}

INSTANTIATE_TEST_SUITE_P(Places, ImagingCopyTaskTest, ::testing::Values(Place::fat16, Place::fat32, Place::host),
                         placetest::placeName);

}
