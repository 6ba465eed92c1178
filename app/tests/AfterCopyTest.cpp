// The controller's steps after a copy, on drives in image files: which question
// follows which answer, what is written to which target, the wait for the task's
// end, the report's adjustment line and the host's drive release. The adjusted
// tables and volumes are read back with sfdisk and fsck.fat.
#include "app/controller/AppController.h"

#include "app/dialogs/MbrOptionsDialog.h"
#include "app/dialogs/MessageBoxes.h"
#include "app/model/MbrSettings.h"
#include "app/tests/DriveListFixture.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/VolumeImages.h"
#include "gui/base/AppImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/Scheduler.h"
#include "runtime/services/TextNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace volumetest;

std::vector<std::string> s_boxTitles;

Ref<StdDialog> recordBox(Ref<Frame> parent, Ref<String> title, uint32_t flags)
{
    s_boxTitles.push_back(toStd(title));
    return StdDialog::create(parent, title, flags);
}

std::string title(uint32_t number)
{
    return "T" + std::to_string(number);
}

std::string const report = title(TextNo::reportTitle);
std::string const adjustQuestion = title(TextNo::adjustTitle);
std::string const wipeQuestion = title(TextNo::wipeTitle);
std::string const markerQuestion = title(TextNo::removeMarkerTitle);
std::string const signatureNotice = title(TextNo::signatureTitle);

// A copy task that has run: it ends when the test says so.
class TaskDouble : public CopyTask {
public:
    bool finished = true;
    void start() override {}
    void pause() override {}
    void resume() override {}
    void cancel() override {}
    void setThrottle(uint32_t, uint32_t) override {}
    uint32_t getTimeSpent() override { return 0; }
    uint32_t getTotalBlocks() override { return 0; }
    uint32_t getBlocksDone() override { return 0; }
    uint32_t getStatus() override { return finished ? CopyStatus::Done : CopyStatus::Idle; }
    bool isFinished() override { return finished; }
    uint32_t getReadErrors() override { return 0; }
    uint32_t getWriteErrors(uint32_t) override { return 0; }
    uint32_t getTotalWriteErrors() override { return 0; }
    uint32_t getVerifyErrors(uint32_t) override { return 0; }
    uint32_t getTotalVerifyErrors() override { return 0; }
    uint32_t getVerifyReadErrors(uint32_t) override { return 0; }
    uint32_t getTotalVerifyReadErrors() override { return 0; }
    void wake() override {}
    bool getVerify() override { return false; }
    void setVerify(bool) override {}
    uint32_t getBufferBytes() override { return 0; }
    uint32_t getBufferBlocks() override { return 0; }
    bool isVerified() override { return false; }
    bool isCopyDone() override { return finished; }
    uint32_t getErrorCode() override { return notCopied ? CopyError::TargetTooSmall : 0; }
    uint32_t getBlocksNotCopied() override { return notCopied; }
    // The source's blocks that did not fit the target.
    uint32_t notCopied = 0;
};

// The controller whose copy is the test's task double.
class TaskController : public AppController {
public:
    Ref<TaskDouble> copyTask { new TaskDouble() };
    // The steps of an earlier copy end as its report would end them.
    void endCopy() { closeCopy(); }

protected:
    Ref<CopyTask> buildTask(CopyPlan const&, Ref<BlockDev>, Ref<TList<Ref<BlockDev>>>) override
    {
        return Ref<CopyTask>(copyTask);
    }
};

constexpr uint32_t driveBlocks = 65536;
constexpr uint32_t sourceStart = 4096;
constexpr uint32_t sourceSize = 30000;
constexpr uint32_t targetStart = 2048;
constexpr uint32_t targetSize = 50000;
// The boot code's jump on the LBA check, which the adjustment patches.
std::vector<uint8_t> const lbaJump = { 0x0F, 0x82, 0x3A, 0x00 };
constexpr uint32_t lbaJumpOffset = 217;

class AfterCopyTest : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        answerHosting(FakeKernel::start(), false);
        app = AppImpl::create();
        MessageBoxes::setDialogMaker(recordBox);
        signals = DriveList::ScanSignals::create();
        ASSERT_TRUE(DriveList::setUp(signals));
        buildDrives();
        controller = Ref<TaskController>(new TaskController());
        app->lock();
        controller->buildWindow();
        app->unlock();
        s_boxTitles.clear();
    }
    void TearDown() override
    {
        controller->releaseParts();
        controller.release();
        s_boxTitles.clear();
        MessageBoxes::setDialogMaker(nullptr);
        MessageBoxes::release();
        DriveList::replace(TList<Ref<Disk>>::create());
        devices.clear();
        app.release();
        answerHosting(FakeKernel::start(), false);
        DiskTest::TearDown();
    }

    // Drive 0: a FAT16 volume in a partition of the wrong type at 4096, with the
    // LBA jump in its boot code. Drive 1: an empty partition at 2048 and a marker
    // in block 3. Drive 2: no table. The host sees them as disks 0, 1 and 2.
    void buildDrives()
    {
        ASSERT_TRUE(buildDrive(dir, path(0), driveBlocks,
                               "label: dos\nlabel-id: 0x11223344\nunit: sectors\nstart=4096, size=30000, type=83\n",
                               { { Fs::fat16, sourceStart, sourceSize, sourceStart, 255, 63 } }));
        putBytes(path(0), uint64_t(sourceStart) * 512 + lbaJumpOffset, lbaJump);
        ASSERT_TRUE(makeImage(path(1), driveBlocks));
        ASSERT_TRUE(
            sfdiskApply(path(1), "label: dos\nlabel-id: 0x55667788\nunit: sectors\nstart=2048, size=50000, type=83\n"));
        putBytes(path(1), 3 * 512, { 0x5A, 0xA5 });
        ASSERT_TRUE(makeImage(path(2), driveBlocks));
        listDrives();
    }
    void listDrives()
    {
        devices.clear();
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        for (uint32_t i = 0; i < 3; ++i) {
            Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(path(i));
            ASSERT_TRUE(device);
            device->setDescription(7,
                                   "Disk" + std::to_string(i) + "\nphysical\nSCSI\n\n" + std::to_string(i)
                                       + "\nreadwrite\n\n\n512\n0\n0");
            devices.push_back(device);
            list->ins(i, Disk::create(Ref<BlockDev>(device), str(("IDE00" + std::to_string(i)).c_str())));
        }
        DriveList::beginScan();
        for (uint32_t i = 0; i < list->count(); ++i)
            DriveList::appendHostDisk(list->get(i));
    }
    std::string path(uint32_t drive) const { return dir.path("drive" + std::to_string(drive) + ".img"); }

    // Runs the wizard to a copy of the source (drive 0, or its first partition)
    // to the target (drive, or its first partition) and starts the task double;
    // the options and the kinds named are those in force at the start.
    void copy(uint32_t sourceKind, uint32_t targetKind, uint32_t target, bool clearBlock3 = false,
              uint32_t startedTargetKind = 0)
    {
        Ref<WizardWindow> wizard = controller->wizard();
        wizard->dropPages();
        controller->endCopy();
        controller->resetSetup();
        wizard->setKinds(sourceKind, targetKind, false);
        controller->resumeStep();
        wizard->selectSource(0);
        controller->resumeStep();
        wizard->selectTarget(target);
        controller->resumeStep();
        controller->resumeStep();
        ASSERT_EQ(4u, controller->step());
        wizard->setOption(24, clearBlock3);
        if (startedTargetKind) {
            wizard->setKinds(sourceKind, startedTargetKind, false);
            controller->showCopySummary();
        }
        controller->setupCopy(false, false, false, false);
        ASSERT_EQ(controller->task().get(), controller->copyTask.get());
        // The steps below stand in for the copy screen's hand-over; its own notice
        // of the task's end would start them a second time.
        controller->refreshTimer()->stop();
        for (Ref<ImageFileBlockDev> const& device : devices)
            device->clearWrittenBlocks();
        Ref<CopyReport> r = controller->report();
        r->copyDone = true;
        r->sourceKind = sourceKind;
        r->targetKind = targetKind;
        r->adjustmentSkipped = true;
        r->adjustmentDialog = true;
        s_boxTitles.clear();
    }
    // The copy pass, as the task would have done it: the bytes of the source
    // (drive or partition) on the target.
    void copyBytes(uint64_t fromStart, uint64_t toStart, uint64_t count)
    {
        ASSERT_TRUE(copySectors(path(0), fromStart, path(1), toStart, count));
        for (Ref<ImageFileBlockDev> const& device : devices)
            device->clearWrittenBlocks();
    }
    std::vector<uint32_t> written(uint32_t drive) const { return devices[drive]->writtenBlocks(); }

    ScratchDir dir;
    Ref<AppImpl> app;
    Ref<DriveList::ScanSignals> signals;
    Ref<TaskController> controller;
    std::vector<Ref<ImageFileBlockDev>> devices;
};

// The user's answer to the box before: a call of the controller as the box's
// answer handler makes it.
using Answer = void (*)(AppController&);

TEST_F(AfterCopyTest, EachEndLeadsToItsQuestionsAndWrites)
{
    struct Case {
        char const* what;
        uint32_t sourceKind;
        uint32_t targetKind; // 3: an image target (on the volume of drive 1)
        bool clearBlock3;
        uint32_t writeErrors;
        std::vector<Answer> answers;
        std::vector<std::string> boxes;
        bool targetWritten;
        bool dialog;
    } const cases[] = {
        { "drive: the adjustment question", 1, 1, false, 0, {}, { adjustQuestion }, false, false },
        { "drive: recommended adjustment, which zeros the signature",
          1,
          1,
          false,
          0,
          { [](AppController& c) { c.adjustPartitionTables(false, false); } },
          { adjustQuestion, signatureNotice },
          true,
          false },
        { "drive: the options dialog",
          1,
          1,
          false,
          0,
          { [](AppController& c) { c.adjustPartitionTables(true, false); } },
          { adjustQuestion },
          false,
          true },
        { "drive: skipped",
          1,
          1,
          false,
          0,
          { [](AppController& c) { c.adjustPartitionTables(false, true); } },
          { adjustQuestion, report },
          false,
          false },
        { "partition: the adjustment question", 2, 2, false, 0, {}, { adjustQuestion }, false, false },
        { "image target: the report at once, also with errors", 1, 3, false, 5, {}, { report }, false, false },
        { "image target: a wipe answer leaves the drive holding the image",
          1,
          3,
          false,
          5,
          { [](AppController& c) { c.wipeDisk(true); } },
          { report, report },
          false,
          false },
        { "media marker asked first", 1, 1, true, 0, {}, { markerQuestion }, false, false },
        { "media marker cleared",
          1,
          1,
          true,
          0,
          { [](AppController& c) { c.removeMediaDirect(); } },
          { markerQuestion, adjustQuestion },
          true,
          false },
        { "media marker kept",
          1,
          1,
          true,
          0,
          { [](AppController& c) { c.afterCopy(); } },
          { markerQuestion, adjustQuestion },
          false,
          false },
        { "incomplete: the wipe question", 1, 1, false, 3, {}, { wipeQuestion }, false, false },
        { "incomplete: wiped, then the report",
          1,
          1,
          false,
          3,
          { [](AppController& c) { c.wipeDisk(true); } },
          { wipeQuestion, report },
          true,
          false },
        { "incomplete: not wiped",
          1,
          1,
          false,
          3,
          { [](AppController& c) { c.wipeDisk(false); } },
          { wipeQuestion, adjustQuestion },
          false,
          false },
        { "incomplete, not wiped, marker asked",
          1,
          1,
          true,
          3,
          { [](AppController& c) { c.wipeDisk(false); } },
          { wipeQuestion, markerQuestion },
          false,
          false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        controller->mbrOptions()->release();
        copy(c.sourceKind, c.targetKind == 3 ? 1 : c.targetKind, 1, c.clearBlock3, c.targetKind == 3 ? 3 : 0);
        copyBytes(0, 0, 1);
        controller->report()->writeErrors = c.writeErrors;
        controller->finishCopy();
        for (Answer answer : c.answers)
            answer(*controller);
        EXPECT_EQ(c.boxes, s_boxTitles);
        EXPECT_EQ(c.targetWritten, !written(1).empty());
        EXPECT_EQ(c.dialog, bool(controller->mbrOptions()->shown()));
        // Nothing ever reaches a drive that was not the copy's target.
        EXPECT_TRUE(written(0).empty());
        EXPECT_TRUE(written(2).empty());
    }
}

// The marker is cleared in block 3 of the target drive; the wipe leaves no table.
TEST_F(AfterCopyTest, MarkerAndWipeTouchTheTargetOnly)
{
    copy(1, 1, 1, true);
    controller->finishCopy();
    controller->removeMediaDirect();
    EXPECT_EQ(std::vector<uint32_t> { 3 }, written(1));
    EXPECT_EQ(std::vector<uint8_t>({ 0, 0 }), bytesAt(path(1), 3 * 512, 2));

    copy(1, 1, 1);
    controller->report()->readErrors = 1;
    controller->finishCopy();
    controller->wipeDisk(true);
    EXPECT_TRUE(sfdiskPartitions(path(1)).empty());
    EXPECT_FALSE(sfdiskPartitions(path(0)).empty());
    EXPECT_TRUE(controller->report()->adjustmentSkipped);

    // A partition target: its volume is wiped, the drive's table stays.
    ASSERT_TRUE(
        sfdiskApply(path(1), "label: dos\nlabel-id: 0x55667788\nunit: sectors\nstart=2048, size=50000, type=83\n"));
    listDrives();
    copy(2, 2, 1);
    copyBytes(sourceStart, targetStart, sourceSize);
    controller->report()->writeErrors = 1;
    controller->finishCopy();
    controller->wipeDisk(true);
    std::vector<SfdiskPartition> const parts = sfdiskPartitions(path(1));
    ASSERT_EQ(1u, parts.size());
    EXPECT_EQ(targetStart, parts[0].start);
    EXPECT_NE(std::string::npos, sfdiskDump(path(1)).find("label-id: 0x55667788"));
    for (uint32_t block : written(1))
        EXPECT_GE(block, targetStart);
    EXPECT_FALSE(written(1).empty());
    EXPECT_EQ(std::vector<uint8_t>(2, 0), bytesAt(path(1), uint64_t(targetStart) * 512 + 510, 2));
}

// While the task still runs (a stop that has not ended it yet) nothing is
// adjusted, wiped or cleared; the step goes on once the task has ended.
TEST_F(AfterCopyTest, StepsWaitForTheTasksEnd)
{
    struct Case {
        char const* what;
        Answer step;
        std::vector<std::string> boxes;
    } const cases[] = {
        { "adjustment", [](AppController& c) { c.adjustPartitionTables(false, false); }, { signatureNotice } },
        { "wipe", [](AppController& c) { c.wipeDisk(true); }, { report } },
        { "media marker", [](AppController& c) { c.removeMediaDirect(); }, { adjustQuestion } },
        { "options applied",
          [](AppController& c) {
              MbrHelperOptions options = {};
              options.resetMBRWinID = true;
              c.processMbr(options, false);
          },
          { signatureNotice } },
    };
    uint32_t now = 1000;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        copy(1, 1, 1);
        putBytes(path(1), 3 * 512, { 0x5A });
        copyBytes(0, 0, 1);
        controller->copyTask->finished = false;
        TestClock::now() = now;
        c.step(*controller);
        TestClock::now() = now += 1000;
        Scheduler::get()->runDue();
        EXPECT_TRUE(written(1).empty());
        EXPECT_TRUE(s_boxTitles.empty());
        controller->copyTask->finished = true;
        TestClock::now() = now += 1000;
        Scheduler::get()->runDue();
        EXPECT_FALSE(written(1).empty());
        EXPECT_EQ(c.boxes, s_boxTitles);
        // It runs once.
        TestClock::now() = now += 1000;
        Scheduler::get()->runDue();
        EXPECT_EQ(c.boxes, s_boxTitles);
    }
}

// A partition copied to a partition at another place on another drive, adjusted
// with the recommended settings: the type and size suit the copied FAT16 volume,
// its boot sector names its new start and carries a new serial number.
TEST_F(AfterCopyTest, RecommendedAdjustmentOfACopiedPartition)
{
    copy(2, 2, 1);
    copyBytes(sourceStart, targetStart, sourceSize);
    controller->afterCopy();
    controller->adjustPartitionTables(false, false);
    EXPECT_EQ(std::vector<std::string>({ adjustQuestion, report }), s_boxTitles);

    std::string messages;
    EXPECT_TRUE(sfdiskVerify(path(1), &messages)) << messages;
    std::vector<SfdiskPartition> const parts = sfdiskPartitions(path(1));
    ASSERT_EQ(1u, parts.size());
    EXPECT_EQ(targetStart, parts[0].start);
    EXPECT_EQ(sourceSize, parts[0].size);
    EXPECT_EQ(0x04u, parts[0].type);
    EXPECT_NE(std::string::npos, sfdiskDump(path(1)).find("label-id: 0x55667788"));

    std::string const volume = dir.path("volume.img");
    ASSERT_TRUE(makeImage(volume, sourceSize));
    ASSERT_TRUE(copySectors(path(1), targetStart, volume, 0, sourceSize));
    FsckResult const check = fsckFat(volume);
    EXPECT_TRUE(check.clean()) << check.output;
    EXPECT_EQ(le32(targetStart), bytesAt(volume, 0x1C, 4));
    EXPECT_EQ(std::vector<uint8_t>(4, 0x90), bytesAt(volume, lbaJumpOffset, 4));
    EXPECT_NE(bytesAt(path(0), uint64_t(sourceStart) * 512 + 0x27, 4), bytesAt(volume, 0x27, 4));
    // The source is as it was.
    EXPECT_EQ(0x83u, sfdiskPartitions(path(0))[0].type);

    Ref<CopyReport> r = controller->report();
    EXPECT_FALSE(r->adjustmentSkipped);
    EXPECT_FALSE(r->adjustmentDialog);
    EXPECT_FALSE(r->adjustmentFailed());
    EXPECT_TRUE(r->adjustmentRequested.adjustPartitionType && r->adjustmentRequested.resizePartition
                && r->adjustmentRequested.adjustBSOffset && r->adjustmentRequested.changeTargetVolumeID);
    EXPECT_FALSE(r->adjustmentRequested.resetMBRWinID);
}

// A whole drive copied: the recommended settings give the target a zero disk
// signature (the box that says so comes first) and leave its table and volume
// sound. The report reads the helper's answers; a boot code without the LBA check
// needs no patch and is no failure.
TEST_F(AfterCopyTest, ReportReadsTheHelpersAnswers)
{
    struct Case {
        char const* what;
        bool lbaJumpInSource;
        bool failed;
    } const cases[] = {
        { "every step done", true, false },
        { "no LBA check to patch", false, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        putBytes(path(0), uint64_t(sourceStart) * 512 + lbaJumpOffset,
                 c.lbaJumpInSource ? lbaJump : std::vector<uint8_t>(4, 0));
        copy(1, 1, 1);
        copyBytes(0, 0, driveBlocks);
        controller->adjustPartitionTables(false, false);
        Ref<CopyReport> r = controller->report();
        EXPECT_TRUE(r->adjustmentRequested.resetMBRWinID && r->adjustmentResult.resetMBRWinID);
        EXPECT_TRUE(r->adjustmentRequested.patchLBA);
        EXPECT_EQ(c.lbaJumpInSource, r->adjustmentResult.patchLBA);
        EXPECT_EQ(c.failed, r->adjustmentFailed());
        EXPECT_EQ(std::vector<std::string> { signatureNotice }, s_boxTitles);
        std::string messages;
        EXPECT_TRUE(sfdiskVerify(path(1), &messages)) << messages;
        // The copy got a new signature of its own, not 0.
        std::string const copied = sfdiskDump(path(1));
        EXPECT_NE(std::string::npos, copied.find("label-id: 0x")) << copied;
        EXPECT_EQ(std::string::npos, copied.find("label-id: 0x00000000")) << copied;
        EXPECT_EQ(std::string::npos, copied.find("label-id: 0x11223344")) << copied;
        EXPECT_NE(std::string::npos, sfdiskDump(path(0)).find("label-id: 0x11223344"));
    }
}

// On the host a skipped adjustment leaves the target's signature as copied and
// shows no signature box; the recommended one zeros it and shows that. Every path
// to the report unlocks the volumes on the source and the target and asks the
// host to update the target. A volume on another drive keeps its lock.
TEST_F(AfterCopyTest, HostReleasesTheDrives)
{
    struct Case {
        char const* what;
        Answer answer;
        std::vector<std::string> boxes;
    } const cases[] = {
        { "skipped: left as copied", [](AppController& c) { c.adjustPartitionTables(false, true); }, { report } },
        { "recommended: new signature",
          [](AppController& c) { c.adjustPartitionTables(false, false); },
          { signatureNotice } },
        { "dialog skipped", [](AppController& c) { c.skipAdjustment(); }, { report } },
        { "dialog left with Escape",
          [](AppController& c) {
              c.adjustPartitionTables(true, false);
              ASSERT_TRUE(c.mbrOptions()->shown());
              c.mbrOptions()->frame()->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::press, 1, 0, 0, 1000)));
              EXPECT_FALSE(c.mbrOptions()->shown());
              EXPECT_TRUE(c.report()->adjustmentSkipped);
          },
          { report } },
        { "image target", [](AppController& c) { c.afterCopy(); }, { report } },
    };
    answerHosting(FakeKernel::start(), true);
    listDrives();
    std::vector<Ref<Disk>> volumes;
    for (uint32_t i = 0; i < 3; ++i) {
        volumes.push_back(hostVolume(2 + i, std::to_string(i), "NTFS", "V" + std::to_string(i)));
        DriveList::appendHostVolume(volumes.back());
    }
    auto updates = [](Ref<Disk> const& drive, uint32_t request) {
        std::vector<uint32_t> const& writes = dynamic_cast<FakeBlockDev*>(drive->device().get())->flagWrites();
        return std::count(writes.begin(), writes.end(), request);
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        copy(1, 1, 1, false, std::string(c.what) == "image target" ? 3 : 0);
        copyBytes(0, 0, driveBlocks);
        for (Ref<Disk> const& volume : volumes)
            volume->lock();
        long const volumeUpdates = updates(volumes[1], 0x8000000);
        long const diskUpdates = updates(DriveList::disk(1), 0x4000000);
        c.answer(*controller);
        EXPECT_EQ(c.boxes, s_boxTitles);
        bool const image = std::string(c.what) == "image target";
        EXPECT_FALSE(volumes[0]->isLocked());
        // An image target's drive holds the image file: it was never locked.
        EXPECT_EQ(image, volumes[1]->isLocked());
        EXPECT_TRUE(volumes[2]->isLocked());
        EXPECT_EQ(volumeUpdates + (image ? 0 : 1), updates(volumes[1], 0x8000000));
        EXPECT_EQ(diskUpdates + (image ? 0 : 1), updates(DriveList::disk(1), 0x4000000));
        EXPECT_EQ(0, updates(volumes[2], 0x8000000));
        // A new signature of its own (never 0), or the one copied.
        bool const newSignature = std::string(c.what) == "recommended: new signature";
        std::string const dump = sfdiskDump(path(1));
        EXPECT_EQ(newSignature, dump.find("label-id: 0x11223344") == std::string::npos) << dump;
        EXPECT_EQ(std::string::npos, dump.find("label-id: 0x00000000")) << dump;
    }
}

// A drive copied onto a smaller drive that ends inside the source's partition:
// the copy ends (no failure box), the report calls it incomplete and names the
// partition, the adjustment cuts the entry at the drive's end (sfdisk finds no
// fault) and the report says so, and that the entry now ends before its file
// system, whichever way the table is left.
TEST_F(AfterCopyTest, ATargetTooSmallForTheSourceIsReportedIncompleteAndItsTableFits)
{
    constexpr uint32_t smallBlocks = 20000;
    struct Case {
        char const* what;
        Answer answer;
    } const cases[] = {
        { "recommended", [](AppController& c) { c.adjustPartitionTables(false, false); } },
        { "left as copied", [](AppController& c) { c.adjustPartitionTables(false, true); } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path(2).c_str());
        ASSERT_TRUE(makeImage(path(2), smallBlocks));
        listDrives();
        copy(1, 1, 2);
        ASSERT_TRUE(copySectors(path(0), 0, path(2), 0, smallBlocks));
        controller->copyTask->notCopied = driveBlocks - smallBlocks;
        controller->tick();
        EXPECT_EQ(std::vector<std::string> { adjustQuestion }, s_boxTitles);
        Ref<CopyReport> r = controller->report();
        EXPECT_TRUE(r->cutShort);
        EXPECT_EQ(driveBlocks - smallBlocks, r->blocksNotCopied);
        ASSERT_TRUE(r->cutPartitions);
        EXPECT_EQ("#1", toStd(r->cutPartitions));

        c.answer(*controller);
        std::string messages;
        EXPECT_TRUE(sfdiskVerify(path(2), &messages)) << messages;
        std::vector<SfdiskPartition> const parts = sfdiskPartitions(path(2));
        ASSERT_EQ(1u, parts.size());
        EXPECT_EQ(sourceStart, parts[0].start);
        EXPECT_EQ(smallBlocks - sourceStart, parts[0].size);
        EXPECT_EQ(1u, r->entriesCut);
        EXPECT_EQ(0u, r->entriesRemoved);
        // The entry now ends inside its FAT16 volume, and the report says so.
        EXPECT_EQ(1u, r->fileSystemsCut);
        EXPECT_TRUE(written(0).empty());
        EXPECT_TRUE(written(1).empty());
        controller->copyTask->notCopied = 0;
    }
}

// The geometry layouts from the drive's identify record.
TEST(MbrSettingsTest, LayoutsFromTheIdentifyRecord)
{
    struct Case {
        uint16_t cylinders;
        uint8_t heads;
        uint8_t sectors;
        bool readFails;
        std::vector<uint32_t> expected; // Normal, Large, LBA, User as c, h, s
    } const cases[] = {
        { 16383, 16, 63, false, { 16383, 16, 63, 2047, 128, 63, 1027, 255, 63, 1027, 255, 63 } },
        { 1000, 16, 63, true, { 1, 255, 63, 1, 255, 63, 1, 255, 63, 1, 255, 63 } },
        { 0, 16, 63, false, { 1, 255, 63, 1, 255, 63, 1, 255, 63, 1, 255, 63 } },
        { 1024, 255, 63, false, { 1024, 255, 63, 1024, 255, 63, 1024, 255, 63, 1024, 255, 63 } },
        { 100, 2, 32, false, { 100, 2, 32, 1, 128, 32, 1, 255, 63, 1, 255, 63 } },
    };
    FakeKernel::start();
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> drive = MemoryBlockDev::create(2048);
        drive->setIdentify(c.cylinders, c.heads, c.sectors);
        if (c.readFails)
            drive->failIdentify();
        MbrHelperOptions options = {};
        MbrSettings::readNormalLayout(Ref<BlockDev>(drive), options);
        MbrSettings::buildChsLayouts(options);
        std::vector<uint32_t> got;
        for (uint32_t mode = 0; mode < 4; ++mode)
            got.insert(got.end(), { options.cylinders[mode], options.heads[mode], options.sectors[mode] });
        EXPECT_EQ(c.expected, got) << c.cylinders;
    }
    FakeKernel::start().reset();
}

// The proposals per copy kind: a drive target alone gets a new signature, only
// a partition copy moves the boot sector's offset by default.
TEST(MbrSettingsTest, ProposalsPerKind)
{
    auto bits = [](MbrHelperOptions const& o) {
        return std::string() + (o.adjustPartitionType ? "T" : "") + (o.resizePartition ? "R" : "")
            + (o.adjustMBRCHS ? "C" : "") + (o.resetMBRWinID ? "W" : "") + (o.adjustBSOffset ? "O" : "")
            + (o.adjustBSCHS ? "G" : "") + (o.patchLBA ? "L" : "") + (o.changeTargetVolumeID ? "V" : "");
    };
    struct Case {
        uint32_t sourceKind, targetKind;
        char const* recommended;
        char const* applicable;
    } const cases[] = {
        { 1, 1, "WLV", "CWGLV" }, { 2, 2, "OLV", "OGLV" },  { 1, 2, "LV", "GLV" },
        { 2, 1, "WLV", "CWGLV" }, { 3, 1, "WLV", "CWGLV" }, { 3, 2, "LV", "GLV" },
    };
    // A made-up entry (free space, a whole drive) keeps its type.
    EXPECT_TRUE(MbrSettings::typeChangeWanted(0x0B, 0x83));
    EXPECT_FALSE(MbrSettings::typeChangeWanted(0x0B, 0x0B));
    EXPECT_FALSE(MbrSettings::typeChangeWanted(0xFFFFFFFF, 0x83));
    for (uint32_t kept : { 0x30u, 0x31u, 0x32u })
        EXPECT_FALSE(MbrSettings::typeChangeWanted(0x07, kept));
    for (Case const& c : cases) {
        MbrHelperOptions s = {}, a = {};
        MbrSettings::proposals(c.sourceKind, c.targetKind, &s, &a);
        EXPECT_EQ(c.recommended, bits(s)) << c.sourceKind << c.targetKind;
        EXPECT_EQ(c.applicable, bits(a)) << c.sourceKind << c.targetKind;
        EXPECT_EQ(0u, s.chsMode);
    }
}

}
