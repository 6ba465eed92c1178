#include "app/controller/AppController.h"

#include "app/wizard/DriveSelectPage.h"
#include "app/wizard/PartitionSelectPage.h"
#include "gui/compound/TextCheckButton.h"

#include "app/dialogs/MessageBoxes.h"
#include "app/dialogs/SpeedTestDialog.h"
#include "app/tests/AppWindowHarness.h"
#include "app/tests/SpeedTestDrive.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/TableBuilder.h"
#include "disk/tests/support/VolumeImages.h"
#include "gui/base/AppImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/widgets/WidgetKeys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> s_boxTitles;

Ref<StdDialog> recordBox(Ref<Frame> parent, Ref<String> title, uint32_t flags)
{
    s_boxTitles.push_back(toStd(title));
    return StdDialog::create(parent, title, flags);
}

// The controller with the task building replaced: it notes the plan and the
// devices and starts nothing (so the set-up ends in the box saying so).
class PlanningController : public AppController {
public:
    uint32_t built = 0;
    Ref<BlockDev> source;
    Ref<TList<Ref<BlockDev>>> targets;

protected:
    Ref<CopyTask> buildTask(CopyPlan const&, Ref<BlockDev> from, Ref<TList<Ref<BlockDev>>> to) override
    {
        ++built;
        source = from;
        targets = to;
        return Ref<CopyTask>();
    }
};

using Box = void (*)(Ref<Frame>);

// The title of the box a message-box function opens.
std::string titleOf(Box box)
{
    size_t before = s_boxTitles.size();
    box(Ref<Frame>());
    return s_boxTitles.size() > before ? s_boxTitles.back() : std::string("<none>");
}

constexpr int32_t whole = -1;

// Lists the drives as the host's scan does: every one a physical disk, which the
// host's selection pages show.
void listAsHostDisks(Ref<TList<Ref<Disk>>> const& drives)
{
    DriveList::beginScan();
    for (uint32_t i = 0; i < drives->count(); ++i)
        DriveList::appendHostDisk(drives->get(i));
}

// One wizard run: kinds, source, target, options; then the expected stop (a box
// at a step) or the expected task.
struct Row {
    char const* what;
    uint32_t sourceKind;
    uint32_t targetKind;
    int32_t sourceDrive;
    int32_t sourcePartition;
    int32_t targetDrive;
    int32_t targetPartition;
    bool keen;
    bool hosted;
    // Option 13 with this range when rangeLast is not 0.
    uint32_t rangeFirst;
    uint32_t rangeLast;
    Box box;
    uint32_t stopStep;
    CopyTaskKind kind;
    uint32_t bufferBytes;
    bool opt4;
    bool clearBlock3Offered;
    // Host only: the user went on without the source's read lock.
    bool withoutSourceLock = false;
};

class CopyValidationTest : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        app = AppImpl::create();
        MessageBoxes::setDialogMaker(recordBox);
        signals = DriveList::ScanSignals::create();
        ASSERT_TRUE(DriveList::setUp(signals));
        // Made as the host would list them, so that they carry host disk numbers.
        setHosted(true);
        fixtureDrives();
        setHosted(false);
        controller = Ref<PlanningController>(new PlanningController());
        app->lock();
        controller->buildWindow();
        app->unlock();
        s_boxTitles.clear();
    }
    void TearDown() override
    {
        controller->releaseParts();
        controller->source.release();
        controller->targets.release();
        controller.release();
        s_boxTitles.clear();
        MessageBoxes::setDialogMaker(nullptr);
        MessageBoxes::release();
        DriveList::replace(TList<Ref<Disk>>::create());
        app.release();
        DiskTest::TearDown();
    }

    // Drive 0 (100 MiB, two partitions, data in block 3), drive 1 (60 MiB, one
    // partition), drive 2 (200 MiB, two partitions), drive 3 (100 MiB, a
    // protective entry and data in block 3).
    void fixtureDrives()
    {
        auto drive = [](uint32_t mib, std::initializer_list<RawEntry> entries, bool block3, char const* name) {
            Ref<MemoryBlockDev> memory = MemoryBlockDev::create(mib * 2048);
            // The host's description: its fifth line is the host disk number.
            std::string host = std::string("\n\n\n\n") + name[5] + "\n\n\n\n";
            memory->setDescription(7, host.c_str());
            if (entries.size() > 0)
                putTable(*memory, 0, entries);
            if (block3) {
                uint8_t data[512] = {};
                data[100] = 0x5A;
                memory->write(3, 1, data);
            }
            return Disk::create(memory, str(name));
        };
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        list->ins(
            0, drive(100, { rawEntry(0x0C, 2048, 40 * 2048), rawEntry(0x07, 42 * 2048, 50 * 2048) }, true, "IDE000"));
        list->ins(1, drive(60, { rawEntry(0x0C, 2048, 30 * 2048) }, false, "IDE001"));
        list->ins(
            2,
            drive(200, { rawEntry(0x0C, 2048, 100 * 2048), rawEntry(0x07, 102 * 2048, 90 * 2048) }, false, "IDE002"));
        list->ins(3, drive(100, { rawEntry(0xEE, 1, 100 * 2048 - 1) }, true, "IDE003"));
        listAsHostDisks(list);
    }

    // A new wizard run on the native system or the host: pages are built for the
    // system they run on (a real run never changes it), nothing recorded yet.
    void startOver(bool hosted)
    {
        setHosted(hosted);
        controller->wizard()->dropPages();
        controller->resetSetup();
        controller->built = 0;
        s_boxTitles.clear();
    }

    // Runs the wizard through the row's choices, stopping where a step refuses.
    void runWizard(Row const& row)
    {
        Ref<WizardWindow> wizard = controller->wizard();
        wizard->setKinds(row.sourceKind, row.targetKind, false);
        controller->resumeStep();
        ASSERT_EQ(1u, controller->step());
        selectSide(false, row.sourceKind, row.sourceDrive, row.sourcePartition);
        controller->resumeStep();
        if (controller->step() != 2)
            return;
        selectSide(true, row.targetKind, row.targetDrive, row.targetPartition);
        controller->resumeStep();
        if (controller->step() != 3)
            return;
        wizard->setOption(23, row.keen);
        if (row.rangeLast != 0) {
            wizard->setOption(13, true);
            wizard->setSourceNumbers(row.rangeFirst, row.rangeLast);
        }
        controller->resumeStep();
    }

    // The wizard's forwarders pick a drive with its first partition, or a
    // partition of drive 0.
    void selectSide(bool target, uint32_t kind, int32_t drive, int32_t partition)
    {
        Ref<WizardWindow> wizard = controller->wizard();
        if (drive < 0)
            return;
        if (kind == 2 && partition > 0) {
            ASSERT_EQ(0, drive);
            if (target)
                wizard->selectTargetPartition(uint32_t(partition));
            else
                wizard->selectSourcePartition(uint32_t(partition));
        } else if (target) {
            wizard->selectTarget(uint32_t(drive));
        } else {
            wizard->selectSource(uint32_t(drive));
        }
    }

    Ref<AppImpl> app;
    Ref<DriveList::ScanSignals> signals;
    Ref<PlanningController> controller;
};

using K = CopyTaskKind;

TEST_F(CopyValidationTest, EachChoiceGivesItsTaskOrItsBox)
{
    Row const rows[] = {
        { "drive to larger drive, sector", 1, 1, 0, whole, 2, whole, false, false, 0, 0, nullptr, 0, K::sector,
          0x400000, true, true },
        { "drive to smaller drive, used areas", 1, 1, 0, whole, 1, whole, true, false, 0, 0, nullptr, 0, K::keenmove,
          0x20000, true, true },
        { "protective table: block 3 not offered", 1, 1, 3, whole, 2, whole, false, false, 0, 0, nullptr, 0, K::sector,
          0x400000, true, false },
        { "partition to partition of the same drive", 2, 2, 0, 0, 0, 1, true, false, 0, 0, nullptr, 0, K::keenmove,
          0x20000, false, false },
        { "partition to partition of another drive", 2, 2, 0, 1, 1, 0, false, false, 0, 0, nullptr, 0, K::sector,
          0x400000, true, false },
        { "host without source lock: sector copy", 1, 1, 0, whole, 2, whole, true, true, 0, 0, nullptr, 0, K::sector,
          0x400000, true, true, true },
        { "host with source lock: used areas", 1, 1, 0, whole, 2, whole, true, true, 0, 0, nullptr, 0, K::keenmove,
          0x400000, true, true, false },
        { "range ending on the last block", 1, 1, 2, whole, 0, whole, false, false, 5, 200 * 2048 - 1, nullptr, 0,
          K::sector, 0x400000, true, false },
        { "no source drive", 1, 1, -1, whole, 1, whole, false, false, 0, 0, MessageBoxes::sourceDriveMissing, 1,
          K::sector, 0, false, false },
        { "no source partition", 2, 2, -1, whole, 1, 0, false, false, 0, 0, MessageBoxes::sourcePartitionMissing, 1,
          K::sector, 0, false, false },
        { "no target drive", 1, 1, 0, whole, -1, whole, false, false, 0, 0, MessageBoxes::targetDriveMissing, 2,
          K::sector, 0, false, false },
        { "no target partition", 2, 2, 0, 0, -1, whole, false, false, 0, 0, MessageBoxes::targetPartitionMissing, 2,
          K::sector, 0, false, false },
        // Drive 0's list holds free space in front of, between and behind its two
        // partitions (entries 2 to 4): none of it is a partition to pick.
        { "free space as the source partition", 2, 2, 0, 3, 1, 0, false, false, 0, 0,
          MessageBoxes::sourcePartitionMissing, 1, K::sector, 0, false, false },
        { "free space as the target partition", 2, 2, 1, 0, 0, 4, false, false, 0, 0,
          MessageBoxes::targetPartitionMissing, 2, K::sector, 0, false, false },
        { "range beyond the last block", 1, 1, 2, whole, 0, whole, false, false, 5, 200 * 2048,
          MessageBoxes::blockRangeInvalid, 3, K::sector, 0, false, false },
        { "range with last before first", 1, 1, 2, whole, 0, whole, false, false, 9, 5, MessageBoxes::blockRangeInvalid,
          3, K::sector, 0, false, false },
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        startOver(row.hosted);
        runWizard(row);
        if (row.box) {
            EXPECT_EQ(row.stopStep, controller->step());
            ASSERT_EQ(1u, s_boxTitles.size());
            std::string shown = s_boxTitles[0];
            EXPECT_EQ(titleOf(row.box), shown);
            continue;
        }
        ASSERT_EQ(4u, controller->step());
        EXPECT_TRUE(s_boxTitles.empty());
        Ref<WizardWindow> wizard = controller->wizard();
        EXPECT_EQ(row.clearBlock3Offered, wizard->optionEnabled(24));
        EXPECT_FALSE(wizard->option(24));
        controller->setupCopy(!row.withoutSourceLock, true, true, false);
        ASSERT_EQ(1u, controller->built);
        CopyPlan plan = controller->lastPlan();
        EXPECT_EQ(row.kind, plan.kind);
        EXPECT_EQ(row.bufferBytes, plan.bufferBytes);
        if (plan.kind == K::sector) {
            EXPECT_EQ(row.opt4, plan.contiguousWrite);
        }
        ASSERT_TRUE(controller->targets);
        EXPECT_EQ(1u, controller->targets->count());
        ASSERT_TRUE(controller->source);
        uint32_t sourceBlocks = row.rangeLast ? row.rangeLast - row.rangeFirst + 1
            : row.sourceKind == 1
            ? DriveList::disk(uint32_t(row.sourceDrive))->blockCount()
            : DriveList::disk(uint32_t(row.sourceDrive))->partition(uint32_t(row.sourcePartition))->blockCount();
        EXPECT_EQ(sourceBlocks, controller->source->blockCount());
    }
    setHosted(false);
}

// A source whose last file system can grow, copied to a larger drive: the resize
// question comes first (not on the host without the source's read lock); its
// "resize" answer gives a used-area copy that grows and copies every block.
TEST_F(CopyValidationTest, ResizeQuestionBeforeALargerTarget)
{
    ScratchDir dir;
    std::string const image = dir.path("fat16");
    ASSERT_TRUE(volumetest::buildDrive(dir, image, 81920, "label: dos\nunit: sectors\nstart=2048, size=60000, type=6\n",
                                       { { volumetest::Fs::fat16, 2048, 60000, 2048, 255, 63 } }));
    Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
    for (uint32_t i = 0; i < DriveList::count(); ++i)
        list->ins(i, DriveList::disk(i));
    list->ins(list->count(), Disk::create(ImageFileBlockDev::open(image), str("IDE004")));
    listAsHostDisks(list);

    struct Case {
        char const* what;
        bool hosted;
        bool sourceLock;
        size_t boxes;
        uint32_t built;
    } const cases[] = {
        { "native: asked", false, true, 1, 0 },
        { "host with the source lock: asked", true, true, 1, 0 },
        { "host without the source lock: not asked", true, false, 0, 1 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        startOver(c.hosted);
        runWizard({ "", 1, 1, 4, whole, 2, whole, false, c.hosted, 0, 0, nullptr, 0, K::sector, 0, true, false });
        ASSERT_EQ(4u, controller->step());
        // The copy summary before the start forgets the locks of an earlier run.
        controller->showCopySummary();
        s_boxTitles.clear();
        controller->setupCopy(c.sourceLock, true, true, false);
        EXPECT_EQ(c.boxes + c.built, s_boxTitles.size());
        EXPECT_EQ(c.built, controller->built);
        if (c.built) {
            // The planning controller's task is never made: the box says so.
            std::string const last = s_boxTitles.back();
            EXPECT_EQ(titleOf(MessageBoxes::copyNotStarted), last);
        }
        if (c.built) {
            EXPECT_EQ(K::sector, controller->lastPlan().kind);
            EXPECT_FALSE(controller->lastPlan().resize);
        }
    }
    setHosted(false);
    controller->built = 0;
    controller->setupCopy(false, false, false, true);
    ASSERT_EQ(1u, controller->built);
    CopyPlan plan = controller->lastPlan();
    EXPECT_EQ(K::keenmove, plan.kind);
    EXPECT_TRUE(plan.keen);
    EXPECT_TRUE(plan.resize);
    EXPECT_TRUE(plan.noSkip);
}

// Several targets chosen on the target page with its Manymove box: one task
// writes all of them, copying only the used areas or, without Keenmove, every
// block (the sector copy job takes one target only).
TEST_F(CopyValidationTest, SeveralTargetsThroughManymove)
{
    using Target = std::pair<int32_t, int32_t>;
    struct Case {
        char const* what;
        uint32_t kind;
        Target source;
        std::vector<Target> targets;
        bool keen;
        bool hosted;
        CopyTaskKind task;
        uint32_t bufferBytes;
        bool opt4;
    } const cases[] = {
        { "drive to two drives, used areas",
          1,
          { 0, whole },
          { { 1, whole }, { 2, whole } },
          true,
          false,
          K::multiKeenmove,
          0x20000,
          true },
        { "drive to two drives, every block",
          1,
          { 0, whole },
          { { 2, whole }, { 3, whole } },
          false,
          false,
          K::multiKeenmove,
          0x20000,
          true },
        { "host: drive to two drives, used areas",
          1,
          { 3, whole },
          { { 1, whole }, { 2, whole } },
          true,
          true,
          K::multiKeenmove,
          0x400000,
          true },
        { "partition to two partitions, used areas",
          2,
          { 0, 0 },
          { { 1, 0 }, { 2, 0 } },
          true,
          false,
          K::multiKeenmove,
          0x20000,
          true },
        { "partition to two partitions of one drive, every block",
          2,
          { 0, 1 },
          { { 2, 0 }, { 2, 1 } },
          false,
          false,
          K::multiKeenmove,
          0x20000,
          false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        startOver(c.hosted);
        Ref<WizardWindow> wizard = controller->wizard();
        wizard->setKinds(c.kind, c.kind, false);
        controller->resumeStep();
        selectSide(false, c.kind, c.source.first, c.source.second);
        controller->resumeStep();
        ASSERT_EQ(2u, controller->step());

        Ref<ContainerInt> page = wizard->page();
        ASSERT_TRUE(page);
        Ref<TextCheckButton> manymove = checkBoxOf(page->comp(), "Manymove");
        ASSERT_TRUE(manymove);
        manymove->selected(true);
        for (Target const& target : c.targets) {
            if (auto* drives = dynamic_cast<DriveSelectPage*>(page.get()))
                drives->selectDrive(target.first);
            else if (auto* partitions = dynamic_cast<PartitionSelectPage*>(page.get()))
                partitions->selectPartition(target.first, target.second);
        }
        controller->resumeStep();
        ASSERT_EQ(3u, controller->step()) << (s_boxTitles.empty() ? "" : s_boxTitles[0]);
        ASSERT_EQ(c.targets.size(), controller->targetCount());
        wizard->setOption(23, c.keen);
        controller->resumeStep();
        ASSERT_EQ(4u, controller->step());
        EXPECT_EQ(c.opt4, wizard->option(4));
        controller->setupCopy(true, true, true, false);
        ASSERT_EQ(1u, controller->built);
        std::vector<std::string> const boxes = s_boxTitles;
        EXPECT_EQ(std::vector<std::string> { titleOf(MessageBoxes::copyNotStarted) }, boxes);
        CopyPlan const plan = controller->lastPlan();
        EXPECT_EQ(c.task, plan.kind);
        EXPECT_EQ(c.bufferBytes, plan.bufferBytes);
        EXPECT_EQ(c.keen, plan.keen);
        EXPECT_EQ(!c.keen, plan.noSkip);
        ASSERT_TRUE(controller->targets);
        ASSERT_EQ(c.targets.size(), controller->targets->count());
        for (uint32_t i = 0; i < c.targets.size(); ++i) {
            Ref<Disk> drive = DriveList::disk(uint32_t(c.targets[i].first));
            uint64_t const blocks = c.kind == 1 ? drive->blockCount()
                                                : drive->partition(uint32_t(c.targets[i].second))->blockCount();
            EXPECT_EQ(blocks, controller->targets->get(i)->blockCount()) << i;
        }
    }
    setHosted(false);
}

// Next while the drive scan runs waits; the scan's end completes the step.
TEST_F(CopyValidationTest, StepZeroWaitsForTheDriveScan)
{
    Ref<WizardControl> control(controller);
    control->next();
    EXPECT_EQ(0u, controller->step());
    DriveList::finishScan(*signals);
    controller->resumeStep();
    EXPECT_EQ(1u, controller->step());
    EXPECT_EQ(1u, controller->wizard()->step());
    control->back();
    EXPECT_EQ(0u, controller->step());
    EXPECT_EQ(0u, controller->wizard()->step());
}

// A speed test reads its drives through transfer memory of its own: while it runs,
// a copy set-up does nothing but bring the test's window back; afterwards it works.
TEST_F(CopyValidationTest, NoCopyIsSetUpWhileASpeedTestRuns)
{
    Row const row = {
        "drive to larger drive", 1, 1, 0, whole, 2, whole, false, false, 0, 0, nullptr, 0, K::sector, 0, false, false
    };
    runWizard(row);
    ASSERT_EQ(4u, controller->step());
    answerSpeedClock(FakeKernel::start());
    Ref<SpeedTestDrive> device = SpeedTestDrive::create(4096, 1000);
    device->close();
    app->lock();
    Ref<SpeedTestDialog> speedTest = controller->wizard()->speedTest();
    speedTest->testDrive(Disk::create(device, str("IDE009")), str("test"));
    Ref<Frame> window = speedTest->dialog()->frame();
    window->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::press, WidgetKeys::escape, 0, 0, 1000)));
    ASSERT_FALSE(window->isVisible());

    controller->setupCopy(true, true, true, false);
    EXPECT_EQ(0u, controller->built);
    EXPECT_TRUE(window->isVisible());

    device->open();
    while (speedTest->running()) {
        app->unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        app->lock();
    }
    controller->setupCopy(true, true, true, false);
    EXPECT_EQ(1u, controller->built);
    speedTest->release();
    app->unlock();
}

}
