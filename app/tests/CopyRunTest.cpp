// Whole copies through the controller between drive image files: setupCopy
// starts the engine's task, the refresh ticks until it has finished (a pause
// through the cancel question and its "continue", or its "stop", in the
// middle), the steps after the copy run to the report, and the tools read the
// targets back.
#include "app/tests/CopyRunFixture.h"

#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"
#include "platform/blockdev/ForwardingBlockDev.h"

#include <atomic>

namespace {

// A drive held as a slow one holds a copy: its writes reach it and then wait
// to return, or its reads wait before they start, while it is held (at most a
// minute each).
class HeldDrive final : public ForwardingBlockDev<HeldDrive> {
public:
    enum class Holds { writes, reads };
    static Ref<HeldDrive> create(Ref<BlockDev> inner, Holds holds)
    {
        return Ref<HeldDrive>(new HeldDrive(inner, holds));
    }

    uint32_t read(uint32_t start, uint32_t count, void* buffer) override
    {
        if (m_holds == Holds::reads)
            waitWhileHeld();
        return m_inner->read(start, count, buffer);
    }
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        if (m_holds == Holds::reads)
            waitWhileHeld();
        return m_inner->readShared(start, count, byteOffset);
    }
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override
    {
        uint32_t const done = m_inner->writeShared(start, count, byteOffset);
        if (m_holds == Holds::writes)
            waitWhileHeld();
        return done;
    }

    std::atomic<bool> held { false };
    std::atomic<uint32_t> waiting { 0 };

private:
    friend class ForwardingBlockDev<HeldDrive>;
    HeldDrive(Ref<BlockDev> const& inner, Holds holds)
        : m_inner(inner)
        , m_holds(holds)
    {
    }
    BlockDev* innerDevice() { return m_inner.get(); }
    void waitWhileHeld()
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        ++waiting;
        while (held.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --waiting;
    }

    Ref<BlockDev> m_inner;
    Holds m_holds;
};

// Lets a held drive go whatever the test's outcome.
struct ReleaseDrive {
    Ref<HeldDrive> drive;
    ~ReleaseDrive() { drive->held = false; }
};

// The drives of makeDrives, with drive `index` reached through `device`.
void useDevice(uint32_t index, Ref<BlockDev> const& device)
{
    Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
    for (uint32_t i = 0; i < DriveList::count(); ++i) {
        Ref<Disk> const listed = DriveList::disk(i);
        list->ins(i, i == index ? Disk::create(device, listed->name()) : listed);
    }
    DriveList::replace(list);
}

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
            // The signature box speaks of as many drives as there are and shows each
            // new signature as its drive holds it; as none shares the source's, the
            // report asks to remove none of them.
            bool const several = c.targets.size() > 1;
            EXPECT_EQ(several, shows(signatureLines, t(TextNo::signaturesLine1)));
            EXPECT_EQ(
                several,
                shows(signatureLines, t(TextNo::signaturesSourcePrefix) + "2" + t(TextNo::signaturesSourceSuffix)));
            EXPECT_EQ(!several, shows(signatureLines, t(TextNo::signatureLine2)));
            for (int32_t drive : c.targets) {
                std::string const bytes = signatureOf(target(uint32_t(drive)));
                std::string const line = several
                    ? str(numberedShort(DriveList::disk(uint32_t(drive)), uint32_t(drive))) + ": " + bytes
                    : bytes;
                EXPECT_TRUE(shows(signatureLines, line)) << line;
            }
            std::vector<std::string> const report = boxLines();
            EXPECT_FALSE(shows(report, t(TextNo::reportDriveNote)));
            EXPECT_FALSE(shows(report, t(TextNo::reportDrivesNote)));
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

// Stop in the copy's middle: the screen and the report say stopped. Stopped
// before its first write (while it plans), the copy left the target as it was:
// no wipe or adjustment is offered and the report says nothing was copied.
// Stopped while its first chunk's write is under way (the target holds the
// source's first blocks, though no block is counted done yet), the copy is
// incomplete: the wipe is offered and either answer ends in the report, the
// wiped target without a table, the kept one with its table as copied and the
// note on drives that share a signature. The source stays untouched.
TEST_F(CopyRunTest, StopInTheMiddleEndsInAConsistentState)
{
    enum class Answer { none, wipe, keep };
    struct Case {
        char const* what;
        HeldDrive::Holds holds; // of the source's reads, or of the target's writes
        Answer answer;
    } const cases[] = {
        { "before its first write", HeldDrive::Holds::reads, Answer::none },
        { "in its first chunk, wiped", HeldDrive::Holds::writes, Answer::wipe },
        { "in its first chunk, kept", HeldDrive::Holds::writes, Answer::keep },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        makeDrives();
        bool const writes = c.holds == HeldDrive::Holds::writes;
        uint32_t const heldIndex = writes ? 1 : 0;
        Ref<HeldDrive> held = HeldDrive::create(ImageFileBlockDev::open(writes ? target() : source), c.holds);
        ReleaseDrive release { held };
        useDevice(heldIndex, held);
        std::vector<uint8_t> const targetBefore = volumetest::bytesAt(target(), 0, 512);
        controller->takeAfterSteps = true;
        walkToCopyScreen(true);
        held->held = true;
        startWith(Ref<CopyTask>());
        Ref<CopyTask> task = controller->task();
        ASSERT_TRUE(secondsUntil([&] { return held->waiting.load() > 0 || task->isFinished(); }));
        ASSERT_FALSE(task->isFinished());
        EXPECT_EQ(volumetest::bytesAt(target(), 0, 512), writes ? volumetest::bytesAt(source, 0, 512) : targetBefore);
        stopThroughTheCancelQuestion();
        held->held = false;
        if (c.answer != Answer::none) {
            waitForBox(TextNo::wipeTitle);
            answer(c.answer == Answer::wipe ? 1 : 2);
        }
        if (c.answer == Answer::keep) {
            waitForBox(TextNo::adjustTitle);
            answer(adjustSkip);
        }
        waitForBox(TextNo::reportTitle);
        EXPECT_TRUE(task->isFinished());
        Ref<CopyReport> report = controller->report();
        EXPECT_FALSE(report->copyDone);
        EXPECT_TRUE(report->adjustmentSkipped);
        // The report names the wiped target and has no table left as copied.
        std::vector<std::string> const lines = boxLines();
        EXPECT_EQ(c.answer == Answer::none, shows(lines, t(TextNo::reportNotCopied)));
        EXPECT_EQ(c.answer != Answer::none, shows(lines, t(TextNo::reportNotDone)));
        EXPECT_EQ(c.answer == Answer::wipe, shows(lines, t(TextNo::reportTargetWiped)));
        EXPECT_EQ(c.answer == Answer::wipe, shows(lines, str(numberedWithSize(DriveList::disk(1), 1))));
        EXPECT_EQ(c.answer == Answer::keep, shows(lines, t(TextNo::reportTableKept)));
        EXPECT_EQ(c.answer == Answer::keep, shows(lines, t(TextNo::reportDriveNote)));
        expectSourceUntouched();
        if (c.answer == Answer::wipe) {
            std::string const table = runCommand("sfdisk -d " + quoted(target()) + " 2>&1");
            EXPECT_EQ(std::string::npos, table.find("start=")) << table;
        } else {
            EXPECT_EQ(volumetest::bytesAt(target(), 0, 512),
                      writes ? volumetest::bytesAt(source, 0, 512) : targetBefore);
        }
    }
}

// A sector copy whose target goes away: the report's blocks are those on the
// target without a gap, the block its stop line names, not every block.
TEST_F(CopyRunTest, ADriveThatGoesAwayLeavesTheBlocksOnTheTargetInTheReport)
{
    constexpr uint32_t goneAt = 20000;
    makeDrives();
    Ref<FaultyBlockDev> going = FaultyBlockDev::create(ImageFileBlockDev::open(target()));
    going->goAwayAt(goneAt);
    useDevice(1, going);
    controller->takeAfterSteps = true;
    walkToCopyScreen(false);
    startWith(Ref<CopyTask>());
    waitForBox(TextNo::copyFailedTitle);
    answer(1);
    waitForBox(TextNo::wipeTitle);
    answer(2);
    waitForBox(TextNo::adjustTitle);
    answer(adjustSkip);
    waitForBox(TextNo::reportTitle);
    std::string const said = output->text();
    std::smatch stop;
    ASSERT_TRUE(std::regex_search(said, stop, std::regex("Sector copy stopped at block ([0-9A-F]+)"))) << said;
    uint32_t const lacking = uint32_t(std::stoul(stop[1].str(), nullptr, 16));
    EXPECT_LE(lacking, goneAt);
    EXPECT_EQ(controller->report()->blocks, lacking);
    EXPECT_FALSE(controller->report()->copyDone);
    expectSourceUntouched();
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
    // The copy screen and the report count the same blocks.
    EXPECT_EQ(grouped(controller->report()->blocks), screen()[TextNo::blocksDoneCaption]);
    expectSourceUntouched();
    std::string const listing = expectStoreSound();
    EXPECT_NE(std::string::npos, listing.find("BACKUP")) << listing;

    // The image back onto the larger drive 2, its growth asked for and wanted.
    walkToImageSource(1, 0, 2);
    startGrownCopy(true);
    EXPECT_EQ(CopyTaskKind::restoreImage, controller->lastPlan().kind);
    EXPECT_FALSE(controller->report()->adjustmentFailed());
    // A restore is reported as one, its new signature beside the image's drive.
    std::vector<std::string> const report = boxLines();
    EXPECT_TRUE(shows(report, t(TextNo::reportImageRestored)));
    EXPECT_FALSE(shows(report, t(TextNo::reportDone)));
    EXPECT_TRUE(shows(signatureLines, t(TextNo::signatureRestoredLine)));
    EXPECT_TRUE(shows(signatureLines, signatureOf(larger)));

    std::string messages;
    EXPECT_TRUE(sfdiskVerify(larger, &messages)) << messages;
    std::string const table = runCommand("sfdisk -d " + quoted(larger) + " 2>&1");
    uint32_t grownSize = 0;
    size_t const at = table.find("start=        2048, size=");
    ASSERT_NE(std::string::npos, at) << table;
    grownSize = uint32_t(std::stoul(table.substr(at + 25)));
    EXPECT_GT(grownSize, imagedSize) << table;
    EXPECT_LE(partitionStart + grownSize, largerSectors) << table;
    expectGrownVolume(larger, partitionStart, grownSize);
    expectSourceUntouched();
}

// On the host: an image of the source disk made on a directory the host gives
// as volume C:, then restored onto a second disk; the skipped adjustment leaves
// the copy's disk signature as copied, and the restored file system holds the file.
// The texts of the selection summary's row (2 source, 3 target), in order.
std::vector<std::string> summaryRow(Ref<AppController> const& controller, uint32_t row)
{
    std::vector<std::string> texts;
    Ref<ContainerInt> cell = controller->summary()->table()->at(1, row);
    for (uint32_t i = 0; cell && i < cell->comp()->count(); ++i)
        if (auto* label = dynamic_cast<Label*>(cell->comp()->child(i).get()))
            texts.push_back(str(label->text()));
    return texts;
}

TEST_F(CopyRunTest, ImageOnAHostVolumeRestoredOntoAHostDisk)
{
    constexpr uint32_t letterC = 2;
    makeDrives();
    std::string const volumeDirectory = dir.path("c");
    int code = -1;
    runCommand("mkdir " + quoted(volumeDirectory), &code);
    ASSERT_EQ(0, code);
    HostKernel::HostDeviceCatalog::instance().configure({}, { volumeDirectory }, false);
    answerHosted();
    // The two drives as the host's disks 0 and 1, C: on a third.
    DriveList::beginScan();
    for (uint32_t i = 0; i < 2; ++i) {
        Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(i == 0 ? source : target());
        ASSERT_TRUE(device);
        device->setDescription(
            7, "Disk" + std::to_string(i) + "\nphysical\nSCSI\n\n" + std::to_string(i) + "\nreadwrite\n\n\n512\n0\n0");
        DriveList::appendHostDisk(Disk::create(Ref<BlockDev>(device), driveName(i)));
    }
    DriveList::appendHostDisk(hostDisk(2, "readwrite"));
    DriveList::appendHostVolume(hostVolume(letterC, "2", "NTFS", "/srv/backups/of/the/old/laptop/images"));
    DriveList::afterScan();
    int32_t volumeC = -1;
    for (uint32_t i = 0; i < DriveList::count(); ++i)
        if (DriveList::disk(i)->isHostVolume() && DriveList::disk(i)->hostDiskNumber() == letterC)
            volumeC = int32_t(i);
    ASSERT_GE(volumeC, 0);
    controller->takeAfterSteps = true;

    // Disk 0 to an image named HOSTED on C:.
    walkToImageTarget(volumeC, -1, "HOSTED");
    // The summary names the image whole, the volume by the end of its path and its
    // size, and the host disk it lies on (the third drive).
    std::vector<std::string> const targetRow = summaryRow(controller, 3);
    ASSERT_EQ(3u, targetRow.size());
    EXPECT_EQ("HOSTED", targetRow[0]);
    // The partition text ends in a blank before the drive.
    EXPECT_EQ("C: .../of/the/old/laptop/images (3 MB) ", targetRow[1]);
    EXPECT_EQ("#3 ", targetRow[2].substr(0, 3));
    startWith(Ref<CopyTask>());
    EXPECT_EQ(CopyTaskKind::createImage, controller->lastPlan().kind);
    waitForBox(TextNo::reportTitle);
    EXPECT_TRUE(controller->report()->copyDone);
    expectSourceUntouched();
    std::string const listing = runCommand("ls -R " + quoted(volumeDirectory) + " 2>&1");
    EXPECT_NE(std::string::npos, listing.find("HOSTED")) << listing;

    // The image back onto disk 1; the adjustment skipped.
    walkToImageSource(volumeC, -1, 1);
    // The chosen image with the size of the drive it holds.
    std::vector<std::string> const chosen = summaryRow(controller, 2);
    ASSERT_EQ(3u, chosen.size());
    EXPECT_EQ("HOSTED (", chosen[0].substr(0, 8)) << chosen[0];
    EXPECT_EQ(" MB)", chosen[0].substr(chosen[0].size() - 4)) << chosen[0];
    EXPECT_EQ(std::string::npos, chosen[0].find("(0 MB)")) << chosen[0];
    EXPECT_EQ(targetRow[1], chosen[1]);
    startWith(Ref<CopyTask>());
    EXPECT_EQ(CopyTaskKind::restoreImage, controller->lastPlan().kind);
    waitForBox(TextNo::adjustTitle);
    answer(adjustSkip);
    waitForBox(TextNo::reportTitle);
    EXPECT_TRUE(controller->report()->copyDone);
    EXPECT_FALSE(controller->report()->adjustmentRequested.resetMBRWinID);
    // The source is the volume the image lies on, not a drive of no blocks.
    std::vector<std::string> const report = boxLines();
    EXPECT_TRUE(shows(report, t(TextNo::reportImageRestored)));
    for (std::string const& line : report)
        EXPECT_EQ(std::string::npos, line.find("(0 MB)")) << line;
    EXPECT_EQ(volumetest::bytesAt(source, 0x1B8, 4), volumetest::bytesAt(target(), 0x1B8, 4))
        << "left as copied, its signature included";
    expectTargetReadable(target());
    expectSourceUntouched();
}

}
