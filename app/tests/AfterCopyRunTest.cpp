// The steps after a copy act on the copy that ran: a grown partition keeps its
// size, a pending wipe erases only that copy's incomplete targets, and no second
// copy starts before the report.
#include "app/tests/CopyRunFixture.h"

namespace {

// A partition or a drive copied onto a larger partition with growth, then the
// recommended adjustment: the partition entry keeps the size of the grown file
// system (it never goes back to the source's size) and takes the type of that
// size, the tools read the volume whole as the table bounds it, and the report
// names what was copied.
TEST_F(CopyRunTest, GrowthThenRecommendedKeepsTheGrownSize)
{
    // Clusters of more than one block, so the FAT16 volume grows.
    constexpr uint32_t sourceSectors = 98304;
    constexpr uint32_t targetSectors = 196608;
    struct Case {
        char const* what;
        uint32_t sourceKind;
        uint32_t sourceSize;
        uint32_t targetSize;
        uint32_t type; // the partition's after the adjustment (0: not looked at)
    } const cases[] = {
        { "partition to a larger partition", 2, 80000, 96000, 0x06 },
        { "drive to a larger partition", 1, 80000, 150000, 0 },
        // Below 32 MiB on the source, a FAT16 of 40 MiB on the target.
        { "a small FAT16 grown past 32 MiB", 2, 60000, 81920, 0x06 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        makeDrives(volumetest::Fs::fat16, 0, sourceSectors, c.sourceSize, "", 0, 4);
        std::string const larger = target(1);
        ASSERT_TRUE(makeImage(larger, targetSectors));
        ASSERT_TRUE(sfdiskApply(
            larger, "label: dos\nunit: sectors\nstart=2048, size=" + std::to_string(c.targetSize) + ", type=83\n"));
        listDrive(larger, 1);
        controller->takeAfterSteps = true;
        walkToPartition(c.sourceKind);
        startGrownCopy();
        EXPECT_TRUE(controller->report()->grownSizeKept);
        std::vector<std::string> const report = boxLines();
        EXPECT_EQ(c.sourceKind == 2, shows(report, t(TextNo::reportPartitionDone)));
        EXPECT_EQ(c.sourceKind == 1, shows(report, t(TextNo::reportDone)));

        std::string messages;
        EXPECT_TRUE(sfdiskVerify(larger, &messages)) << messages;
        std::vector<SfdiskPartition> const parts = sfdiskPartitions(larger);
        ASSERT_EQ(1u, parts.size());
        EXPECT_EQ(c.targetSize, parts[0].size) << "the grown partition's entry";
        if (c.type != 0) {
            EXPECT_EQ(c.type, parts[0].type);
        }
        if (c.sourceKind == 2) {
            expectGrownVolume(larger, partitionStart, c.targetSize);
        } else {
            // The drive's table inside the partition, its last partition grown.
            std::string const inner = dir.path("inner");
            ASSERT_TRUE(volumetest::copySectors(larger, partitionStart, inner, 0, c.targetSize));
            runCommand("truncate -s " + std::to_string(uint64_t(c.targetSize) * 512) + " " + quoted(inner));
            EXPECT_TRUE(sfdiskVerify(inner, &messages)) << messages;
            std::vector<SfdiskPartition> const innerParts = sfdiskPartitions(inner);
            ASSERT_EQ(1u, innerParts.size());
            EXPECT_GT(innerParts[0].size, c.sourceSize);
            EXPECT_LE(innerParts[0].start + innerParts[0].size, c.targetSize);
            expectGrownVolume(inner, innerParts[0].start, innerParts[0].size);
        }
        expectSourceUntouched();
    }
}

// Stop, then "wipe" while the stopped task is still ending: Back, Start and a
// new set-up are refused until the report; the wipe then erases the target of
// the copy that ran, never a drive chosen since, and no second task runs.
TEST_F(CopyRunTest, APendingWipeBelongsToTheCopyThatRan)
{
    struct Case {
        char const* what;
        bool otherTarget; // Back, another target, Next; else Start again
    } const cases[] = { { "start again", false }, { "back and another target", true } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        makeDrives(volumetest::Fs::fat16, 2, driveSectors, partitionSize,
                   "label: dos\nunit: sectors\nstart=2048, size=30000, type=83\n");
        std::string const otherBefore = dir.path("other.before");
        runCommand("cp " + quoted(target(2)) + " " + quoted(otherBefore));
        controller->takeAfterSteps = true;
        walkToCopyScreen(false, { 1 });
        Ref<FakeTask> task(new FakeTask());
        task->total = 100;
        task->done = 10;
        task->status = CopyStatus::Copying;
        task->endsOnCancel = false;
        startWith(task);
        Ref<WizardControl>(controller)->requestCancel();
        newBoxes();
        answer(2);
        EXPECT_EQ((std::vector<std::string> { t(TextNo::wipeTitle) }), newBoxes());
        answer(1);
        EXPECT_TRUE(controller->copyInHand());
        EXPECT_TRUE(controller->wizard()->navigationHeld());

        Ref<FakeTask> second(new FakeTask());
        controller->next = second;
        if (c.otherTarget) {
            Ref<WizardControl>(controller)->back();
            EXPECT_EQ(4u, controller->step());
            controller->wizard()->selectTarget(2);
            Ref<WizardControl>(controller)->next();
        } else {
            Ref<WizardControl>(controller)->start();
            controller->setupCopy(true, true, true, false);
        }
        EXPECT_EQ(4u, controller->step());
        EXPECT_TRUE(newBoxes().empty());
        EXPECT_EQ(Ref<CopyTask>(task), controller->task());
        EXPECT_TRUE(second->calls.empty()) << "a second task started";

        task->finished = true;
        waitForBox(TextNo::reportTitle);
        EXPECT_FALSE(controller->copyInHand());
        EXPECT_FALSE(controller->wizard()->navigationHeld());
        std::string const table = runCommand("sfdisk -d " + quoted(target(1)) + " 2>&1");
        EXPECT_EQ(std::string::npos, table.find("start=")) << "the stopped copy's target is wiped: " << table;
        int code = -1;
        runCommand("cmp -s " + quoted(target(2)) + " " + quoted(otherBefore), &code);
        EXPECT_EQ(0, code) << "a drive no copy wrote changed";
        expectSourceUntouched();
        controller->next = Ref<CopyTask>();
    }
}

// Several targets, one of them with write errors: the wipe erases it alone; the
// target written whole keeps its data.
TEST_F(CopyRunTest, WipeAfterSeveralTargetsErasesOnlyTheIncompleteOnes)
{
    std::string const table = "label: dos\nunit: sectors\nstart=2048, size=30000, type=6\n";
    makeDrives(volumetest::Fs::fat16, 2, driveSectors, partitionSize, table);
    std::string const goodBefore = dir.path("good.before");
    runCommand("cp " + quoted(target(2)) + " " + quoted(goodBefore));
    controller->takeAfterSteps = true;
    walkToCopyScreen(true, { 1, 2 });
    Ref<FakeTask> task(new FakeTask());
    task->total = 100;
    task->done = 100;
    task->copyDone = true;
    task->writeErrors = 4;
    task->targetWriteErrors = { 4, 0 };
    task->finished = true;
    startWith(task);
    waitForBox(TextNo::wipeTitle);
    answer(1);
    waitForBox(TextNo::reportTitle);
    // The report names the one wiped; the other's table stays as copied.
    std::vector<std::string> const report = boxLines();
    EXPECT_TRUE(shows(report, t(TextNo::reportTargetWiped)));
    EXPECT_TRUE(shows(report, str(numberedWithSize(DriveList::disk(1), 1))));
    EXPECT_FALSE(shows(report, str(numberedWithSize(DriveList::disk(2), 2))));
    EXPECT_TRUE(shows(report, t(TextNo::reportOtherTablesKept)));
    EXPECT_FALSE(shows(report, t(TextNo::reportTablesKept)));
    EXPECT_EQ(std::string::npos, runCommand("sfdisk -d " + quoted(target(1)) + " 2>&1").find("start="));
    int code = -1;
    runCommand("cmp -s " + quoted(target(2)) + " " + quoted(goodBefore), &code);
    EXPECT_EQ(0, code) << "the target written whole changed";
}

// Growth on a larger target reaches the target's end, as the resize box
// promises: the last partition (a logical one, one behind a gap, one restored
// from an image) ends on the target's last block; the table passes sfdisk's
// check and the grown FAT16 volume fsck.fat's, the file in it whole.
TEST_F(CopyRunTest, GrowthReachesTheTargetsEnd)
{
    using volumetest::Fs;
    struct Case {
        char const* what;
        char const* table;
        std::vector<volumetest::Volume> volumes;
        uint32_t sourceSectors;
        uint32_t targetSectors;
        bool restore;
    } const cases[] = {
        { "the last partition logical, 64 to 128 MiB",
          "label: dos\nunit: sectors\nstart=2048, size=40000, type=6\nstart=43008, size=60000, type=5\n"
          "start=45056, size=50000, type=6\n",
          { { Fs::fat16, 2048, 40000, 2048, 255, 63, 4 }, { Fs::fat16, 45056, 50000, 2048, 255, 63, 4 } },
          131072,
          262144,
          false },
        { "a gap before the last partition, 64 to 96 MiB",
          "label: dos\nunit: sectors\nstart=2048, size=30000, type=6\nstart=65536, size=40000, type=6\n",
          { { Fs::fat16, 2048, 30000, 2048, 255, 63, 4 }, { Fs::fat16, 65536, 40000, 65536, 255, 63, 4 } },
          131072,
          196608,
          false },
        // A source the image store's volume holds whole.
        { "an image of 24 MiB restored onto 200 MiB",
          "label: dos\nunit: sectors\nstart=2048, size=40000, type=6\n",
          { { Fs::fat16, 2048, 40000, 2048, 255, 63, 8 } },
          49152,
          409600,
          true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        endEarlierCopy();
        volumetest::Volume const last = c.volumes.back();
        ASSERT_TRUE(volumetest::buildDrive(dir, source, c.sourceSectors, c.table, c.volumes));
        runCommand("head -c 3000000 /dev/urandom > " + quoted(file));
        int code = -1;
        runCommand("mcopy -i " + quoted(source + "@@" + std::to_string(uint64_t(last.start) * 512)) + " " + quoted(file)
                       + " ::DATA.BIN 2>&1",
                   &code);
        ASSERT_EQ(0, code);
        runCommand("cp " + quoted(source) + " " + quoted(sourceBefore), &code);
        std::remove(target().c_str());
        ASSERT_TRUE(makeImage(target(), c.targetSectors));
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        list->ins(0, Disk::create(ImageFileBlockDev::open(source), driveName(0)));
        list->ins(1, Disk::create(ImageFileBlockDev::open(target()), driveName(1)));
        DriveList::replace(list);
        controller->takeAfterSteps = true;
        if (c.restore) {
            makeStore(2);
            walkToImageTarget(2, 0, "GROWN");
            startWith(Ref<CopyTask>());
            waitForBox(TextNo::reportTitle);
            ASSERT_TRUE(controller->report()->copyDone);
            walkToImageSource(2, 0, 1);
        } else {
            walkToCopyScreen(true, { 1 });
        }
        startGrownCopy(true);

        std::string messages;
        EXPECT_TRUE(sfdiskVerify(target(), &messages)) << messages;
        std::vector<SfdiskPartition> const parts = sfdiskPartitions(target());
        SfdiskPartition grown;
        for (SfdiskPartition const& part : parts) {
            if (part.start == last.start)
                grown = part;
        }
        ASSERT_EQ(last.start, grown.start) << sfdiskDump(target());
        EXPECT_EQ(c.targetSectors, grown.start + grown.size) << sfdiskDump(target());
        for (SfdiskPartition const& part : parts)
            EXPECT_LE(part.start + part.size, c.targetSectors);
        expectGrownVolume(target(), grown.start, grown.size);
        expectSourceUntouched();
    }
}

// Growth on drive targets, then the recommended adjustment: each grown partition
// takes the type of the file system now in it (a FAT16 grown past 32 MiB 0x06, a
// FAT16 grown into FAT32 0x0B), on one target and on several; sfdisk and fsck.fat
// agree, and the report says when a FAT16 became FAT32.
TEST_F(CopyRunTest, GrownPartitionsOnDriveTargetsTakeTheTypeOfTheirFileSystem)
{
    using volumetest::Fs;
    constexpr uint32_t sourceSectors = 65536;
    constexpr uint32_t partitionSectors = 61440; // 30 MiB: type 4
    constexpr uint32_t targetSectors = 204800; // the partition grows to 99 MiB
    struct Case {
        char const* what;
        uint32_t clusterSectors; // two: growth needs more clusters than FAT16 has
        std::vector<int32_t> targets;
        uint32_t type;
        char const* fatName;
    } const cases[] = {
        { "FAT16 stays FAT16", 4, { 1 }, 0x06, "FAT16   " },
        { "FAT16 becomes FAT32", 2, { 1 }, 0x0B, "FAT32   " },
        { "FAT16 becomes FAT32 on two targets", 2, { 1, 2 }, 0x0B, "FAT32   " },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        endEarlierCopy();
        ASSERT_TRUE(volumetest::buildDrive(
            dir, source, sourceSectors,
            "label: dos\nunit: sectors\nstart=2048, size=" + std::to_string(partitionSectors) + ", type=4\n",
            { { Fs::fat16, partitionStart, partitionSectors, partitionStart, 255, 63, c.clusterSectors } }));
        runCommand("head -c 3000000 /dev/urandom > " + quoted(file));
        int code = -1;
        runCommand("mcopy -i " + quoted(source + "@@1M") + " " + quoted(file) + " ::DATA.BIN 2>&1", &code);
        ASSERT_EQ(0, code);
        runCommand("cp " + quoted(source) + " " + quoted(sourceBefore), &code);
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        list->ins(0, Disk::create(ImageFileBlockDev::open(source), driveName(0)));
        for (int32_t i : c.targets) {
            std::remove(target(uint32_t(i)).c_str());
            ASSERT_TRUE(makeImage(target(uint32_t(i)), targetSectors));
            list->ins(uint32_t(i), Disk::create(ImageFileBlockDev::open(target(uint32_t(i))), driveName(uint32_t(i))));
        }
        DriveList::replace(list);
        controller->takeAfterSteps = true;
        walkToCopyScreen(true, c.targets);
        startGrownCopy(true);
        bool const becameFat32 = std::string(c.fatName) == "FAT32   ";
        EXPECT_EQ(becameFat32, shows(boxLines(), t(TextNo::reportGrownIntoFat32)));

        for (int32_t i : c.targets) {
            std::string const drive = target(uint32_t(i));
            std::string messages;
            EXPECT_TRUE(sfdiskVerify(drive, &messages)) << messages;
            std::vector<SfdiskPartition> const parts = sfdiskPartitions(drive);
            ASSERT_EQ(1u, parts.size()) << sfdiskDump(drive);
            EXPECT_EQ(targetSectors, parts[0].start + parts[0].size);
            EXPECT_EQ(c.type, parts[0].type) << drive;
            std::vector<uint8_t> const name = volumetest::bytesAt(drive, parts[0].start * 512 + (becameFat32 ? 82 : 54),
                                                                  8);
            EXPECT_EQ(c.fatName, std::string(name.begin(), name.end()));
            expectGrownVolume(drive, parts[0].start, parts[0].size);
        }
        expectSourceUntouched();
    }
}

}
