// Restores through the controller between drive image files that the image
// checks refuse or report on: a file system larger than its target partition,
// and an image of a source with unreadable blocks. The tools read the drives
// back afterwards.
#include "app/tests/CopyRunFixture.h"

#include "copyengine/image/ImageError.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"

namespace {

// A used-area image of a 20 MB FAT16 partition shows the partition's size and is
// refused by a 15 MB partition before anything is written: no growth is asked
// for and no table fitted, the failure box and the report tell, and the target
// partition (still sound) and its neighbour keep every byte.
TEST_F(CopyRunTest, AnImageLargerThanTheTargetPartitionIsRefused)
{
    constexpr uint32_t imagedSize = 40960;
    constexpr uint32_t smallSize = 30720;
    makeDrives(volumetest::Fs::fat16, 0, driveSectors * 2, imagedSize);
    std::string const small = dir.path("small.img");
    ASSERT_TRUE(volumetest::buildDrive(dir, small, driveSectors * 2,
                                       "label: dos\nunit: sectors\nstart=2048, size=30720, type=6\n"
                                       "start=32768, size=8192, type=6\n",
                                       { { volumetest::Fs::fat16, partitionStart, smallSize, 2048, 255, 63 },
                                         { volumetest::Fs::fat16, 32768, 8192, 32768, 255, 63 } }));
    std::string const smallBefore = dir.path("small.before");
    runCommand("cp " + quoted(small) + " " + quoted(smallBefore));
    listDrive(small, 1);
    makeStore(2);
    controller->takeAfterSteps = true;

    // Partition 0 of drive 0 to an image named PART.
    walkToImageTarget(2, 0, "PART", 2);
    startWith(Ref<CopyTask>());
    waitForBox(TextNo::reportTitle);
    ASSERT_TRUE(controller->report()->copyDone);

    // The image onto the first partition of the smaller drive.
    walkToImageSource(2, 0, 1, 2);
    Ref<ImageDescriptor> image;
    controller->wizard()->sourceImage(&image);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getSourceSize(), imagedSize) << "the image's size is its partition's";
    controller->next = Ref<CopyTask>();
    controller->showCopySummary();
    EXPECT_EQ((std::vector<std::string> { t(TextNo::summaryTitle) }), newBoxes());
    answer(2);
    // The partition is smaller than the image's source: no growth is offered.
    EXPECT_EQ((std::vector<std::string> {}), newBoxes());
    ASSERT_TRUE(controller->task());
    EXPECT_EQ(CopyTaskKind::restoreImage, controller->lastPlan().kind);
    waitForBox(TextNo::copyFailedTitle);
    EXPECT_EQ(controller->task()->getErrorCode(), ImageError::TooLarge);
    answer(1);
    // Nothing was written: the report follows the box, with no question about
    // fitting the table of a copy that is not done.
    waitForBox(TextNo::reportTitle);
    Ref<CopyReport> report = controller->report();
    EXPECT_FALSE(report->copyDone);
    EXPECT_EQ(report->endCode, ImageError::TooLarge);
    EXPECT_EQ(report->blocks, 0u);

    int code = -1;
    runCommand("cmp -s " + quoted(small) + " " + quoted(smallBefore), &code);
    EXPECT_EQ(0, code) << "the smaller drive changed";
    std::string const volume = dir.path("volume");
    ASSERT_TRUE(volumetest::copySectors(small, partitionStart, volume, 0, smallSize));
    volumetest::FsckResult const fsck = volumetest::fsckFat(volume);
    EXPECT_TRUE(fsck.clean()) << fsck.output;
    expectSourceUntouched();
}

// An image of a source whose blocks stay unreadable, made with Carefetch: the
// image tells how many, and the restore's report names them.
TEST_F(CopyRunTest, UnreadableBlocksOfAnImageAreListedAndReported)
{
    makeDrives(volumetest::Fs::fat16, 0);
    makeStore(1);
    std::string const larger = dir.path("larger.img");
    ASSERT_TRUE(makeImage(larger, driveSectors));
    listDrive(larger, 2);
    // Drive 0 read through faults: blocks of the FAT16 volume's first FAT.
    Ref<FaultyBlockDev> failing = FaultyBlockDev::create(ImageFileBlockDev::open(source));
    ASSERT_TRUE(failing);
    failing->failReads(partitionStart + 4, 2);
    Ref<TList<Ref<Disk>>> drives = TList<Ref<Disk>>::create();
    drives->ins(0, Disk::create(Ref<BlockDev>(failing), driveName(0)));
    for (uint32_t i = 1; i < DriveList::count(); ++i)
        drives->ins(i, DriveList::disk(i));
    DriveList::replace(drives);
    controller->takeAfterSteps = true;

    walkToImageTarget(1, 0, "FAILING");
    controller->wizard()->setOption(CopyOption::care, true);
    startWith(Ref<CopyTask>());
    EXPECT_TRUE(controller->lastPlan().deferErrors);
    waitForBox(TextNo::reportTitle);
    EXPECT_TRUE(controller->report()->copyDone);

    walkToImageSource(1, 0, 2);
    Ref<ImageDescriptor> image;
    controller->wizard()->sourceImage(&image);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getUnreadableBlocks(), 2u);
    startWith(Ref<CopyTask>());
    waitForBox(TextNo::adjustTitle);
    answer(adjustSkip);
    waitForBox(TextNo::reportTitle);
    Ref<CopyReport> report = controller->report();
    EXPECT_TRUE(report->copyDone);
    ASSERT_TRUE(report->unreadableBlocks);
    EXPECT_EQ(str(report->unreadableBlocks), "2052-2053");
    EXPECT_FALSE(report->imageUnchecked);
    EXPECT_EQ(volumetest::bytesAt(larger, uint64_t(partitionStart + 4) * 512, 1024), std::vector<uint8_t>(1024, 0));
}

}
