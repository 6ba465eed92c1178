// Whole copies through the controller between drive image files: setupCopy
// starts the engine's task, the refresh ticks until it has finished (a pause
// through the cancel question and its "continue", or its "stop", in the
// middle), the steps after the copy run to the report, and the tools read the
// targets back.
#include "app/tests/RunningCopyFixture.h"

#include "app/ImageSelectPage.h"
#include "gui/compound/TextList.h"
#include "gui/widgets/InputFld.h"
#include "gui/widgets/Label.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostFunctions.h"

#include "copyengine/Log.h"
#include "disk/tests/support/VolumeImages.h"
#include "runtime/textio/StdIO.h"
#include "runtime/textio/tests/support/TestStreams.h"

#include <chrono>
#include <regex>
#include <set>
#include <thread>

namespace {

constexpr uint64_t driveSectors = 32768;
constexpr uint32_t partitionStart = 2048;
constexpr uint32_t partitionSize = 30000;

class CopyRunTest : public RunningCopyTest {
protected:
    CopyRunTest()
    {
        Log::instance()->setLevel(0);
        StdIO::stdOut(output);
    }
    ~CopyRunTest() override
    {
        StdIO::stdOut(Ref<OutStrm>());
        HostKernel::HostDeviceCatalog::instance().reset();
        Log::instance()->setLevel(Log::defaultMaxLevel);
    }

    // A source drive with a FAT16 (or NTFS) partition holding a file of random
    // bytes, and target drives of the same size, empty or with that table, as
    // drives 0, 1, ...
    void makeDrives(volumetest::Fs fs = volumetest::Fs::fat16, uint32_t targets = 1, uint32_t sectors = driveSectors,
                    uint32_t size = partitionSize, std::string const& targetTable = "", uint32_t targetSectors = 0)
    {
        bool const ntfs = fs == volumetest::Fs::ntfs;
        ASSERT_TRUE(volumetest::buildDrive(dir, source, sectors,
                                           "label: dos\nunit: sectors\nstart=2048, size=" + std::to_string(size)
                                               + ", type=" + (ntfs ? "7" : "6") + "\n",
                                           { { fs, partitionStart, size, 2048, 255, 63 } }));
        runCommand("head -c 3000000 /dev/urandom > " + quoted(file));
        int code = -1;
        if (ntfs) {
            std::string const volume = dir.path("volume");
            ASSERT_TRUE(volumetest::copySectors(source, partitionStart, volume, 0, size));
            runCommand("ntfscp -q " + quoted(volume) + " " + quoted(file) + " DATA.BIN 2>&1", &code);
            ASSERT_TRUE(volumetest::copySectors(volume, 0, source, partitionStart, size));
        } else {
            runCommand("mcopy -i " + quoted(source + "@@1M") + " " + quoted(file) + " ::DATA.BIN 2>&1", &code);
        }
        ASSERT_EQ(0, code);
        runCommand("cp " + quoted(source) + " " + quoted(sourceBefore), &code);
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        list->ins(0, Disk::create(ImageFileBlockDev::open(source), driveName(0)));
        for (uint32_t i = 1; i <= targets; ++i) {
            ASSERT_TRUE(makeImage(target(i), targetSectors ? targetSectors : sectors));
            if (!targetTable.empty()) {
                ASSERT_TRUE(sfdiskApply(target(i), targetTable));
            }
            list->ins(i, Disk::create(ImageFileBlockDev::open(target(i)), driveName(i)));
        }
        DriveList::replace(list);
    }
    std::string target(uint32_t i = 1) const { return dir.path("target" + std::to_string(i) + ".img"); }
    static Ref<String> driveName(uint32_t i) { return String::create(("IDE00" + std::to_string(i)).c_str()); }

    // Seconds of the refresh until the condition holds (a real wait for the
    // worker between them); false when it never does.
    template<class Condition>
    bool secondsUntil(Condition condition)
    {
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            // The drive information's worker reports under the application lock.
            app->unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            app->lock();
            second();
        }
        return true;
    }

    // The newest box has that title once the refresh has run long enough;
    // the boxes since the last look are just that one.
    void waitForBox(uint32_t title)
    {
        ASSERT_TRUE(secondsUntil([&] { return !s_boxes.empty() && s_boxes.back().title == t(title); }))
            << (s_boxes.empty() ? "no box" : s_boxes.back().title);
        EXPECT_EQ((std::vector<std::string>{ t(title) }), newBoxes());
    }

    // Slowed down until the copy has begun; false when it ended before.
    bool slowStart(Ref<CopyTask> const& task)
    {
        task->setThrottle(50, 1);
        return secondsUntil([&] { return task->getBlocksDone() > 0 || task->isFinished(); })
            && !task->isFinished();
    }

    // The copy to the targets given, with a pause in its middle, let run to its
    // end; the adjustment question gets that answer and the report follows.
    void copyWithPause(bool keen, std::vector<int32_t> const& targets = { 1 }, uint32_t adjustment = adjustSkip,
                       uint32_t kind = 1, bool resize = false)
    {
        controller->takeAfterSteps = true;
        walkToCopyScreen(keen, targets, kind);
        startWith(Ref<CopyTask>(), resize);
        Ref<CopyTask> task = controller->task();
        ASSERT_TRUE(slowStart(task)) << "the pause comes too late";
        Ref<WizardControl>(controller)->requestCancel();
        EXPECT_EQ((std::vector<std::string>{ t(TextNo::cancelCopyTitle) }), newBoxes());
        EXPECT_FALSE(running());
        second(30);
        answer(1);
        EXPECT_TRUE(running());
        task->setThrottle(0, 0);
        waitForBox(TextNo::adjustTitle);
        EXPECT_EQ((std::vector<std::string>{ "finishCopy", "afterCopy" }), controller->after);
        EXPECT_FALSE(running());
        EXPECT_EQ(t(TextNo::statusFinished), screen().status);
        answer(adjustment);
        waitForBox(TextNo::reportTitle);
        Ref<CopyReport> report = controller->report();
        EXPECT_TRUE(report->copyDone);
        EXPECT_EQ(0u, report->readErrors);
        EXPECT_EQ(0u, report->writeErrors);
        EXPECT_EQ(targets.size(), report->targetCount);
        EXPECT_EQ(adjustment == adjustSkip, report->adjustmentSkipped);
        EXPECT_FALSE(report->adjustmentFailed());
        EXPECT_NE(std::string::npos,
                  output->text().find(std::string(" keenmove = ") + (keen ? "true" : "false")))
            << output->text();
        expectSourceUntouched();
    }

    // The engine's task started, then stopped through the cancel question once
    // it has begun.
    void startAndStop(Ref<CopyTask>* task)
    {
        startWith(Ref<CopyTask>());
        *task = controller->task();
        ASSERT_TRUE(slowStart(*task)) << "the stop comes too late";
        newBoxes();
        Ref<WizardControl>(controller)->requestCancel();
        EXPECT_EQ((std::vector<std::string>{ t(TextNo::cancelCopyTitle) }), newBoxes());
        answer(2);
        EXPECT_FALSE(running());
        EXPECT_EQ(t(TextNo::statusStopped), screen().status);
    }

    void expectSourceUntouched()
    {
        int code = -1;
        runCommand("cmp -s " + quoted(source) + " " + quoted(sourceBefore), &code);
        EXPECT_EQ(0, code) << "the source changed";
    }

    // The target's partition table and file system as the tools read them, and
    // the file copied with its bytes.
    void expectTargetReadable(std::string const& drive, volumetest::Fs fs = volumetest::Fs::fat16)
    {
        SCOPED_TRACE(drive);
        std::string messages;
        EXPECT_TRUE(sfdiskVerify(drive, &messages)) << messages;
        std::string const volume = dir.path("volume");
        std::string const back = dir.path("back");
        ASSERT_TRUE(volumetest::copySectors(drive, partitionStart, volume, 0, partitionSize));
        int code = -1;
        if (fs == volumetest::Fs::ntfs) {
            std::string const fix = runCommand("ntfsfix -n " + quoted(volume) + " 2>&1", &code);
            EXPECT_EQ(0, code) << fix;
            std::string const info = runCommand("ntfsinfo -m " + quoted(volume) + " 2>&1", &code);
            EXPECT_EQ(0, code) << info;
            runCommand("ntfscat " + quoted(volume) + " DATA.BIN > " + quoted(back) + " 2>/dev/null", &code);
        } else {
            volumetest::FsckResult fsck = volumetest::fsckFat(volume);
            EXPECT_TRUE(fsck.clean()) << fsck.output;
            runCommand("mcopy -n -i " + quoted(drive + "@@1M") + " ::DATA.BIN " + quoted(back) + " 2>&1", &code);
        }
        EXPECT_EQ(0, code);
        runCommand("cmp -s " + quoted(file) + " " + quoted(back), &code);
        EXPECT_EQ(0, code) << "the file's bytes";
    }

    // Drive `index` of that many sectors as the image file holds it, listed
    // after the drives there are.
    void listDrive(std::string const& image, uint32_t index)
    {
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        for (uint32_t i = 0; i < DriveList::count(); ++i)
            list->ins(i, DriveList::disk(i));
        list->ins(index, Disk::create(ImageFileBlockDev::open(image), driveName(index)));
        DriveList::replace(list);
    }

    // The image page of the current step, its volume chosen.
    Ref<ImageSelectPage> imagePage(int32_t drive, int32_t partition)
    {
        Ref<ContainerInt> shown = controller->wizard()->page();
        auto* page = dynamic_cast<ImageSelectPage*>(shown.get());
        if (page)
            page->select(drive, partition);
        return Ref<ImageSelectPage>(page);
    }

    // A drive of 64 MiB whose FAT32 partition takes images, listed as drive `index`.
    void makeStore(uint32_t index)
    {
        ASSERT_TRUE(volumetest::buildDrive(dir, store, storeSectors,
                                           "label: dos\nunit: sectors\nstart=2048, size=129024, type=c\n",
                                           { { volumetest::Fs::fat32, partitionStart, storeSize, 2048, 255, 63 } }));
        listDrive(store, index);
    }
    // The store's volume passes fsck.fat; its root directory listed.
    std::string expectStoreSound()
    {
        std::string const volume = dir.path("volume");
        EXPECT_TRUE(volumetest::copySectors(store, partitionStart, volume, 0, storeSize));
        volumetest::FsckResult fsck = volumetest::fsckFat(volume);
        EXPECT_TRUE(fsck.clean()) << fsck.output;
        int code = -1;
        std::string const listing = runCommand("mdir -/ -b -i " + quoted(volume) + " :: 2>&1", &code);
        EXPECT_EQ(0, code) << listing;
        return listing;
    }

    // Drive 0 to an image of that name on the volume given, through the image
    // page after the drive information, up to the copy screen.
    void walkToImageTarget(int32_t drive, int32_t partition, char const* name)
    {
        Ref<WizardWindow> wizard = controller->wizard();
        if (controller->step() != 0)
            controller->resetSetup();
        wizard->setKinds(1, 3, false);
        controller->resumeStep();
        wizard->selectSource(0);
        controller->resumeStep();
        ASSERT_TRUE(secondsUntil([&] { return wizard->step() == 2; })) << "the drive information never ended";
        Ref<ImageSelectPage> page = imagePage(drive, partition);
        ASSERT_TRUE(page);
        Ref<InputFld> field = findWidget<InputFld>(page->comp(), [](InputFld&) { return true; });
        ASSERT_TRUE(field);
        field->text(String::create(name));
        controller->resumeStep();
        ASSERT_EQ(3u, controller->step()) << (s_boxes.empty() ? "" : s_boxes.back().title);
        controller->resumeStep();
        ASSERT_EQ(4u, controller->step());
        newBoxes();
    }

    // The first image on the volume given to drive `target`, through the image
    // page, up to the copy screen.
    void walkToImageSource(int32_t drive, int32_t partition, uint32_t target)
    {
        Ref<WizardWindow> wizard = controller->wizard();
        controller->resetSetup();
        wizard->setKinds(3, 1, false);
        controller->resumeStep();
        ASSERT_EQ(1u, wizard->step());
        Ref<ImageSelectPage> page = imagePage(drive, partition);
        ASSERT_TRUE(page);
        // The image list follows the drive list.
        Ref<TextList> images;
        findWidget<TextList>(page->comp(), [&](TextList& list) {
            images = Ref<TextList>(&list);
            return false;
        });
        ASSERT_TRUE(images);
        images->select(0);
        ASSERT_TRUE(wizard->sourceImageValid()) << "the image is listed";
        controller->resumeStep();
        wizard->selectTarget(target);
        controller->resumeStep();
        controller->resumeStep();
        ASSERT_EQ(4u, controller->step()) << (s_boxes.empty() ? "" : s_boxes.back().title);
        newBoxes();
    }

    // The adjustment question's buttons.
    static constexpr uint32_t adjustRecommended = 1;
    static constexpr uint32_t adjustSkip = 3;

    static constexpr uint32_t storeSectors = 131072;
    static constexpr uint32_t storeSize = 129024;

    ScratchDir dir;
    std::string const store = dir.path("store.img");
    std::string const source = dir.path("source.img");
    std::string const sourceBefore = dir.path("source.before");
    std::string const file = dir.path("data.bin");
    Ref<CaptureOutStrm> output = CaptureOutStrm::create();
};

// The sector copy leaves an identical drive when the adjustment is skipped.
TEST_F(CopyRunTest, SectorCopyWithAPauseGivesAnIdenticalDrive)
{
    makeDrives();
    copyWithPause(false);
    EXPECT_EQ(CopyTaskKind::sector, controller->lastPlan().kind);
    EXPECT_EQ(driveSectors, controller->report()->blocks);
    int code = -1;
    runCommand("cmp -s " + quoted(source) + " " + quoted(target()), &code);
    EXPECT_EQ(0, code) << "source and target differ";
    expectTargetReadable(target());
}

// The used-area copies with the recommended adjustment leave drives whose
// tables and file systems are sound and whose file is whole: one target, two
// drives or two partitions through the Manymove box, and an NTFS source.
TEST_F(CopyRunTest, UsedAreaCopiesWithAPauseGiveSoundDrives)
{
    using volumetest::Fs;
    // Partitions of the source's size and of another type.
    std::string const partitions = "label: dos\nunit: sectors\nstart=2048, size=30000, type=83\n";
    struct Case {
        char const* what;
        Fs fs;
        uint32_t side;
        std::vector<int32_t> targets;
        CopyTaskKind kind;
    } const cases[] = {
        { "FAT16 to one drive", Fs::fat16, 1, { 1 }, CopyTaskKind::keenmove },
        { "FAT16 to two drives", Fs::fat16, 1, { 1, 2 }, CopyTaskKind::multiKeenmove },
        { "FAT16 to two partitions", Fs::fat16, 2, { 1, 2 }, CopyTaskKind::multiKeenmove },
        { "NTFS to one drive", Fs::ntfs, 1, { 1 }, CopyTaskKind::keenmove },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        makeDrives(c.fs, uint32_t(c.targets.size()), driveSectors, partitionSize, c.side == 2 ? partitions : "");
        controller->after.clear();
        copyWithPause(true, c.targets, adjustRecommended, c.side);
        EXPECT_EQ(c.kind, controller->lastPlan().kind);
        std::set<std::vector<uint8_t>> signatures;
        for (int32_t drive : c.targets) {
            expectTargetReadable(target(uint32_t(drive)), c.fs);
            // The partitions got a type for their file system.
            std::string const table = runCommand("sfdisk -d " + quoted(target(uint32_t(drive))) + " 2>&1");
            EXPECT_EQ(std::string::npos, table.find("type=83")) << table;
            signatures.insert(volumetest::bytesAt(target(uint32_t(drive)), 0x1B8, 4));
        }
        // Each target drive has a disk signature of its own, none of them 0.
        if (c.side == 1) {
            EXPECT_EQ(signatures.size(), c.targets.size());
            EXPECT_EQ(signatures.count(std::vector<uint8_t>(4, 0)), 0u);
            EXPECT_EQ(signatures.count(volumetest::bytesAt(source, 0x1B8, 4)), 0u);
        }
    }
}

// A partition as the source of an image: the image page needs the partition's
// blocks, not those of its whole drive.
TEST_F(CopyRunTest, AnImageOfAPartitionNeedsThePartitionsSpace)
{
    makeDrives();
    makeStore(2);
    Ref<WizardWindow> wizard = controller->wizard();
    wizard->setKinds(2, 3, false);
    controller->resumeStep();
    wizard->selectSource(0);
    wizard->selectSourcePartition(0);
    controller->resumeStep();
    ASSERT_TRUE(secondsUntil([&] { return wizard->step() == 2; })) << "the drive information never ended";
    Ref<ImageSelectPage> page = imagePage(2, 0);
    ASSERT_TRUE(page);
    std::string const needed = t(TextNo::neededSpace) + str(sizeText(partitionSize));
    std::string shown;
    findWidget<Label>(page->comp(), [&](Label& label) {
        std::string const text = str(label.text());
        if (text.rfind(t(TextNo::neededSpace), 0) == 0)
            shown = text;
        return false;
    });
    EXPECT_EQ(shown, needed);
}

// An NTFS drive copied onto a larger drive and enlarged, then adjusted as
// recommended (a new serial number among others): the grown volume's backup boot
// sector, in the partition's last block, is kept in step, so that ntfsfix finds
// both alike.
TEST_F(CopyRunTest, AnEnlargedNtfsCopyKeepsItsBackupBootSectorInStep)
{
    makeDrives(volumetest::Fs::ntfs, 1, driveSectors, partitionSize, "", 2 * driveSectors);
    copyWithPause(true, { 1 }, adjustRecommended, 1, true);
    std::string const table = runCommand("sfdisk -d " + quoted(target()) + " 2>&1");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(table, found, std::regex("start= *([0-9]+), size= *([0-9]+)"))) << table;
    uint32_t const size = uint32_t(std::stoul(found[2]));
    EXPECT_GT(size, partitionSize) << table;
    std::string const volume = dir.path("volume");
    ASSERT_TRUE(volumetest::copySectors(target(), partitionStart, volume, 0, size));
    int code = -1;
    std::string const fix = runCommand("ntfsfix -n " + quoted(volume) + " 2>&1", &code);
    EXPECT_EQ(0, code) << fix;
    constexpr uint32_t serialOffset = 0x48;
    EXPECT_NE(volumetest::bytesAt(volume, serialOffset, 8),
              volumetest::bytesAt(source, uint64_t(partitionStart) * 512 + serialOffset, 8))
        << "the copy has a serial number of its own";
    EXPECT_EQ(volumetest::bytesAt(volume, uint64_t(size - 1) * 512, 512), volumetest::bytesAt(volume, 0, 512));
    std::string const back = dir.path("back");
    runCommand("ntfscat " + quoted(volume) + " DATA.BIN > " + quoted(back) + " 2>/dev/null", &code);
    EXPECT_EQ(0, code);
    runCommand("cmp -s " + quoted(file) + " " + quoted(back), &code);
    EXPECT_EQ(0, code) << "the file's bytes";
}

// Stop in the copy's middle: the screen and the report say stopped, the wipe
// of the incomplete target is offered, and either answer ends in the report
// with the source untouched; the wiped target holds no table any more.
TEST_F(CopyRunTest, StopInTheMiddleEndsInAConsistentState)
{
    struct Case {
        char const* what;
        bool wipe;
    } const cases[] = { { "wiped", true }, { "kept", false } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        makeDrives();
        controller->takeAfterSteps = true;
        walkToCopyScreen(true);
        Ref<CopyTask> task;
        ASSERT_NO_FATAL_FAILURE(startAndStop(&task));
        EXPECT_EQ((std::vector<std::string>{ t(TextNo::wipeTitle) }), newBoxes());
        answer(c.wipe ? 1 : 2);
        if (!c.wipe) {
            waitForBox(TextNo::adjustTitle);
            answer(adjustSkip);
        }
        waitForBox(TextNo::reportTitle);
        EXPECT_TRUE(task->isFinished());
        Ref<CopyReport> report = controller->report();
        EXPECT_FALSE(report->copyDone);
        EXPECT_TRUE(report->adjustmentSkipped);
        expectSourceUntouched();
        if (c.wipe) {
            std::string const table = runCommand("sfdisk -d " + quoted(target()) + " 2>&1");
            EXPECT_EQ(std::string::npos, table.find("start=")) << table;
        }
    }
}

// Stop in the middle of an image creation: no wipe is offered for an image,
// the report follows at once and the volume that holds the image stays sound.
TEST_F(CopyRunTest, StopOfAnImageCreationEndsInTheReport)
{
    makeDrives(volumetest::Fs::fat16, 0);
    makeStore(1);
    controller->takeAfterSteps = true;
    walkToImageTarget(1, 0, "STOPPED");
    Ref<CopyTask> task;
    ASSERT_NO_FATAL_FAILURE(startAndStop(&task));
    waitForBox(TextNo::reportTitle);
    EXPECT_TRUE(task->isFinished());
    EXPECT_FALSE(controller->report()->copyDone);
    expectSourceUntouched();
    expectStoreSound();
}

// An image of the source drive made on a FAT volume of another drive through
// the image pages, then restored onto a larger drive with the growth of the
// last file system: the image volume stays sound, the restored drive's last
// partition and file system fill the larger drive and hold the file.
TEST_F(CopyRunTest, ImageOnAFatVolumeRestoredOntoALargerDrive)
{
    // Clusters of more than one block: a FAT16 volume of one-block clusters
    // does not grow.
    constexpr uint32_t imagedSectors = 98304;
    constexpr uint32_t imagedSize = 80000;
    constexpr uint32_t largerSectors = 196608;
    makeDrives(volumetest::Fs::fat16, 0, imagedSectors, imagedSize);
    makeStore(1);
    std::string const larger = dir.path("larger.img");
    ASSERT_TRUE(makeImage(larger, largerSectors));
    listDrive(larger, 2);
    controller->takeAfterSteps = true;

    // Drive 0 to an image named BACKUP on the store's volume.
    walkToImageTarget(1, 0, "BACKUP");
    startWith(Ref<CopyTask>());
    EXPECT_EQ(CopyTaskKind::createImage, controller->lastPlan().kind);
    waitForBox(TextNo::reportTitle);
    EXPECT_TRUE(controller->report()->copyDone);
    EXPECT_EQ(0u, controller->report()->writeErrors);
    expectSourceUntouched();
    std::string const listing = expectStoreSound();
    EXPECT_NE(std::string::npos, listing.find("BACKUP")) << listing;

    // The image back onto the larger drive 2, its growth asked for and wanted.
    walkToImageSource(1, 0, 2);
    controller->next = Ref<CopyTask>();
    controller->showCopySummary();
    EXPECT_EQ((std::vector<std::string>{ t(TextNo::summaryTitle) }), newBoxes());
    answer(2);
    EXPECT_EQ((std::vector<std::string>{ t(TextNo::resizeTitle) }), newBoxes());
    answer(1);
    ASSERT_TRUE(controller->task());
    EXPECT_EQ(CopyTaskKind::restoreImage, controller->lastPlan().kind);
    EXPECT_TRUE(controller->lastPlan().resize);
    waitForBox(TextNo::adjustTitle);
    answer(adjustRecommended);
    waitForBox(TextNo::reportTitle);
    EXPECT_TRUE(controller->report()->copyDone);
    EXPECT_FALSE(controller->report()->adjustmentFailed());

    std::string messages;
    EXPECT_TRUE(sfdiskVerify(larger, &messages)) << messages;
    std::string const table = runCommand("sfdisk -d " + quoted(larger) + " 2>&1");
    uint32_t grownSize = 0;
    size_t const at = table.find("start=        2048, size=");
    ASSERT_NE(std::string::npos, at) << table;
    grownSize = uint32_t(std::stoul(table.substr(at + 25)));
    EXPECT_GT(grownSize, imagedSize) << table;
    EXPECT_LE(partitionStart + grownSize, largerSectors) << table;
    std::string const volume = dir.path("volume");
    ASSERT_TRUE(volumetest::copySectors(larger, partitionStart, volume, 0, grownSize));
    volumetest::FsckResult fsck = volumetest::fsckFat(volume);
    EXPECT_TRUE(fsck.clean()) << fsck.output;
    std::string fsSize = volumetest::minfoField(larger, partitionStart, "small size");
    if (fsSize == "0 sectors")
        fsSize = volumetest::minfoField(larger, partitionStart, "big size");
    EXPECT_EQ(std::to_string(grownSize) + " sectors", fsSize) << "the file system fills the grown partition";
    int code = -1;
    runCommand("mcopy -n -i " + quoted(larger + "@@1M") + " ::DATA.BIN " + quoted(dir.path("back")) + " 2>&1",
               &code);
    EXPECT_EQ(0, code);
    runCommand("cmp -s " + quoted(file) + " " + quoted(dir.path("back")), &code);
    EXPECT_EQ(0, code) << "the file's bytes";
    expectSourceUntouched();
}

// On the host: an image of the source disk made on a directory the host gives
// as volume C:, then restored onto a second disk; after the skipped adjustment
// the copy gets a new disk signature, and the restored file system holds the file.
TEST_F(CopyRunTest, ImageOnAHostVolumeRestoredOntoAHostDisk)
{
    constexpr uint32_t letterC = 2;
    makeDrives();
    std::string const volumeDirectory = dir.path("c");
    int code = -1;
    runCommand("mkdir " + quoted(volumeDirectory), &code);
    ASSERT_EQ(0, code);
    HostKernel::HostDeviceCatalog::instance().configure({}, { volumeDirectory }, false);
    kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
        uint32_t const which = block.sysArgs[0];
        block.result = which == 0 ? TestClock::now() : which == 6 ? 1000 : which == 40 ? 1 : 0;
        if (which == 0x20010)
            block.result = HostKernel::hostFunctionAddress(reinterpret_cast<char const*>(block.sysArgs[1]));
        block.errorCode = 0;
    });
    // The two drives as the host's disks 0 and 1, C: on a third.
    DriveList::beginScan();
    for (uint32_t i = 0; i < 2; ++i) {
        Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(i == 0 ? source : target());
        ASSERT_TRUE(device);
        device->setDescription(7, "Disk" + std::to_string(i) + "\nphysical\nSCSI\n\n" + std::to_string(i)
                                      + "\nreadwrite\n\n\n512\n0\n0");
        DriveList::appendHostDisk(Disk::create(Ref<BlockDev>(device), driveName(i)));
    }
    DriveList::appendHostDisk(hostDisk(2, "readwrite"));
    DriveList::appendHostVolume(hostVolume(letterC, "2", "NTFS", "DATA"));
    DriveList::afterScan();
    int32_t volumeC = -1;
    for (uint32_t i = 0; i < DriveList::count(); ++i)
        if (DriveList::disk(i)->isHostVolume() && DriveList::disk(i)->hostDiskNumber() == letterC)
            volumeC = int32_t(i);
    ASSERT_GE(volumeC, 0);
    controller->takeAfterSteps = true;

    // Disk 0 to an image named HOSTED on C:.
    walkToImageTarget(volumeC, -1, "HOSTED");
    startWith(Ref<CopyTask>());
    EXPECT_EQ(CopyTaskKind::createImage, controller->lastPlan().kind);
    waitForBox(TextNo::reportTitle);
    EXPECT_TRUE(controller->report()->copyDone);
    expectSourceUntouched();
    std::string const listing = runCommand("ls -R " + quoted(volumeDirectory) + " 2>&1");
    EXPECT_NE(std::string::npos, listing.find("HOSTED")) << listing;

    // The image back onto disk 1; the adjustment skipped.
    walkToImageSource(volumeC, -1, 1);
    startWith(Ref<CopyTask>());
    EXPECT_EQ(CopyTaskKind::restoreImage, controller->lastPlan().kind);
    waitForBox(TextNo::adjustTitle);
    answer(adjustSkip);
    waitForBox(TextNo::signatureTitle);
    answer(1);
    waitForBox(TextNo::reportTitle);
    EXPECT_TRUE(controller->report()->copyDone);
    EXPECT_TRUE(controller->report()->adjustmentRequested.resetMBRWinID);
    EXPECT_TRUE(controller->report()->adjustmentResult.resetMBRWinID);
    EXPECT_NE(volumetest::bytesAt(source, 0x1B8, 4), volumetest::bytesAt(target(), 0x1B8, 4))
        << "the copy has a signature of its own";
    expectTargetReadable(target());
    expectSourceUntouched();
}

}
