#include "app/wizard/ImageSelectPage.h"

#include "app/dialogs/MessageBoxes.h"
#include "app/model/DriveInfoExec.h"
#include "app/model/TextFormat.h"
#include "app/tests/DriveListFixture.h"
#include "app/tests/SelectionPageHarness.h"
#include "copyengine/image/BackupSettings.h"
#include "copyengine/image/ImagingCopyTask.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/TableBuilder.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/WidgetKeys.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostFunctions.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "runtime/services/TextNumbers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

class ImageSelectPageTest : public SelectionPageHarness {
protected:
    ImageSelectPageTest() { fixtureDrive(); }

    // One drive of 64 MiB: partition 0 of 40 MiB made ready for images (the least
    // the new file system takes), partition 1 of 8 MiB without a file system, and
    // free space after them.
    void fixtureDrive()
    {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(64 * 2048);
        memory->setDescription(4, "DRIVE");
        putTable(*memory, 0, { rawEntry(0x0C, 1, 40 * 2048), rawEntry(0x83, 40 * 2048 + 1, 8 * 2048) });
        Ref<Disk> drive = Disk::create(memory, String::create("IDE000"));
        ASSERT_TRUE(ImagingCopyTask::format(drive->partition(0)));
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        list->ins(0, drive);
        DriveList::replace(list);
    }

    // A plain image named name of a 1 MiB source, written onto partition 0 of
    // that drive.
    static void storeImage(char const* name, uint32_t drive = 0)
    {
        Ref<BackupSettings> settings = BackupSettings::create();
        settings->setName(String::create(name));
        settings->setPlainImage(true);
        Ref<TList<Ref<BlockDev>>> targets = TList<Ref<BlockDev>>::create();
        targets->ins(0, DriveList::disk(drive)->partition(0));
        runToEnd(ImagingCopyTask::createImage(MemoryBlockDev::create(2048), targets, settings));
    }

    // Starts the image task and waits for its end, which must be without error.
    static void runToEnd(Ref<CopyTask> task)
    {
        ASSERT_TRUE(task);
        task->start();
        while (!task->isFinished())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(task->getErrorCode(), 0u);
    }

    void open(bool target)
    {
        sourcePage = target ? Ref<ImageSourcePage>() : ImageSourcePage::create(listener);
        targetPage = target ? ImageTargetPage::create(listener) : Ref<ImageTargetPage>();
        if (target)
            page = targetPage;
        else
            page = sourcePage;
        ASSERT_TRUE(page);
        show(page, 0, 0, 640, 400);
    }

    bool shows(std::string const& prefix)
    {
        for (std::string const& line : texts())
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

    void clickRow(uint32_t n, uint32_t rows) { clickListRow(firstList(page->comp()), n, rows); }

    Ref<ImageSelectPage> page;
    Ref<ImageSourcePage> sourcePage;
    Ref<ImageTargetPage> targetPage;
};

}

// A drive row and one row per partition; the free-space entry and drive rows are
// never a choice, and a volume without images says so.
TEST_F(ImageSelectPageTest, SourcePageListsVolumesAndTheirImages)
{
    uint32_t const rows = 1 + DriveList::disk(0)->partitionCount();
    ASSERT_EQ(rows, 4u) << "two partitions and the free space after them";
    open(false);
    EXPECT_TRUE(shows("T58 "));
    EXPECT_FALSE(page->isValid());

    struct Case {
        int32_t partition;
        bool choosable;
    } const cases[] = { { -1, false }, { 0, true }, { 1, true }, { 2, false } };
    for (Case const& c : cases) {
        page->select(-1, -1);
        page->select(0, c.partition);
        EXPECT_EQ(page->selectedPartition(), c.choosable ? c.partition : -1) << c.partition;
    }

    page->select(-1, -1);
    clickRow(1, rows);
    EXPECT_EQ(page->selectedDrive(), 0);
    EXPECT_EQ(page->selectedPartition(), 0);
    EXPECT_GT(listener->changes, 0u);
    EXPECT_TRUE(shows("T378 ")) << "the formatted volume holds no image yet";
    EXPECT_FALSE(page->isValid());
    EXPECT_FALSE(sourcePage->selectedImage());
    EXPECT_EQ(str(page->imageName()), "");
}

// The target page takes a name only on a volume that can hold images; the name
// filter refuses blanks and full stops and says so below the field; the target
// check names its reason.
TEST_F(ImageSelectPageTest, TargetPageNameAndTargetCheck)
{
    open(true);
    EXPECT_TRUE(shows("        T56 "));
    clickRow(1, 4);
    ASSERT_EQ(page->selectedPartition(), 0);
    EXPECT_FALSE(page->isValid());
    // The name field: third in the box that heads the second column.
    clickOn(page->comp()->child(0)->comp()->child(1)->comp()->child(0)->comp()->child(2));
    EXPECT_FALSE(shows("T518")) << "nothing was left out yet";
    type("Backup_01");
    settle();
    EXPECT_FALSE(shows("T518"));
    EXPECT_EQ(str(page->imageName()), "Backup_01");
    for (int i = 0; i < 9; ++i)
        key(WidgetKeys::backspace);
    type("my back.up");
    settle();
    EXPECT_EQ(str(page->imageName()), "mybackup");
    EXPECT_TRUE(shows("T518")) << "the field says that it left the blank and the full stop out";
    EXPECT_TRUE(page->isValid());

    // The small source fits; a source larger than the free space does not.
    uint32_t code = 7;
    Ref<MemoryBlockDev> small = MemoryBlockDev::create(2048);
    EXPECT_TRUE(targetPage->checkTarget(small, &code));
    EXPECT_EQ(code, 0u);
    Ref<MemoryBlockDev> large = MemoryBlockDev::create(48 * 2048);
    EXPECT_FALSE(targetPage->checkTarget(large, &code));
    EXPECT_EQ(code, 0x1001u);

    // The volume without a file system: the field shows why and keeps the name aside.
    clickRow(2, 4);
    ASSERT_EQ(page->selectedPartition(), 1);
    EXPECT_EQ(str(page->imageName()), "T379");
    EXPECT_FALSE(targetPage->checkTarget(small, &code));
    EXPECT_EQ(code, 0x1004u);
    clickRow(1, 4);
    EXPECT_EQ(str(page->imageName()), "mybackup");

    // The source partition is not offered.
    page->setForbidden(0, 0);
    EXPECT_EQ(page->selectedPartition(), -1);
    page->select(0, 0);
    EXPECT_EQ(page->selectedPartition(), -1);
}

// The images of the chosen volume fill the image list; choosing one makes the
// page ready and names it, and its details fill the table.
TEST_F(ImageSelectPageTest, ImagesOfTheChosenVolume)
{
    storeImage("first");
    storeImage("second");
    open(false);
    clickRow(1, 4);
    ASSERT_EQ(page->selectedPartition(), 0);
    std::vector<std::string> rows;
    for (std::string const& line : texts())
        if (line.compare(0, 5, "first") == 0 || line.compare(0, 6, "second") == 0)
            rows.push_back(line.substr(0, line.find(" - ")));
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_FALSE(page->isValid());

    // The image list sits below its heading in the second column.
    clickListRow(firstList(page->comp()->child(0)->comp()->child(1)->comp()->child(1)->comp()), 1, 2);
    ASSERT_TRUE(sourcePage->selectedImage());
    EXPECT_TRUE(page->isValid());
    std::string const chosen = str(page->imageName());
    EXPECT_TRUE(chosen == "first" || chosen == "second");
    // The title holds quotes: look for it in the raw drawing.
    texts();
    std::string const title = "text 'T402 '" + chosen + "' (T40";
    bool titled = false;
    for (std::string const& line : surface->drawn)
        titled = titled || line.compare(0, title.size(), title) == 0;
    EXPECT_TRUE(titled) << title;
    EXPECT_TRUE(shows("1 MB (T408) 1 MB (T409)"));

    // The same name on the target page's volume is refused.
    root->del(page);
    open(true);
    clickRow(1, 4);
    clickOn(page->comp()->child(0)->comp()->child(1)->comp()->child(0)->comp()->child(2));
    type(chosen.c_str());
    settle();
    uint32_t code = 0;
    EXPECT_FALSE(targetPage->checkTarget(MemoryBlockDev::create(2048), &code));
    EXPECT_EQ(code, 0x1002u);
}

// With two target volumes chosen, the first too small for the source and the
// second already holding an image of the typed name, the name is the reason:
// every volume's names are looked at before any volume's space.
TEST_F(ImageSelectPageTest, TheTargetCheckLooksAtNamesOnEveryVolumeBeforeSpace)
{
    // A second drive: one 40 MiB volume ready for images, with an image "dup".
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(48 * 2048);
    memory->setDescription(4, "SECOND");
    putTable(*memory, 0, { rawEntry(0x0C, 1, 40 * 2048) });
    Ref<Disk> second = Disk::create(memory, String::create("IDE010"));
    ASSERT_TRUE(ImagingCopyTask::format(second->partition(0)));
    Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
    list->ins(0, DriveList::disk(0));
    list->ins(1, second);
    DriveList::replace(list);
    storeImage("dup", 1);

    TextCatalog::global()->setText(TextNo::severalVolumes, String::create("Several volumes"));
    open(true);
    page->select(0, 0);
    clickOn(page->comp()->child(0)->comp()->child(1)->comp()->child(0)->comp()->child(2));
    type("dup");
    settle();
    ASSERT_EQ(str(page->imageName()), "dup");
    clickOn(checkBoxOf(page->comp()->child(1)->comp(), "Several volumes"));
    page->select(1, 0);
    Ref<TList<int32_t>> const drives = page->selectedDrives();
    ASSERT_TRUE(drives);
    ASSERT_EQ(drives->count(), 2u);
    EXPECT_EQ(drives->get(0), 0);
    EXPECT_EQ(drives->get(1), 1);

    // 48 MiB fit on neither volume; the first row alone would say so.
    uint32_t code = 0;
    EXPECT_FALSE(targetPage->checkTarget(MemoryBlockDev::create(48 * 2048), &code));
    EXPECT_EQ(code, 0x1002u);
}

// An image whose source had unreadable blocks says how many in its row.
TEST_F(ImageSelectPageTest, AnImageRowCountsTheUnreadableBlocks)
{
    Ref<FaultyBlockDev> failing = FaultyBlockDev::create(MemoryBlockDev::create(2048));
    ASSERT_TRUE(failing);
    failing->failReads(10, 2);
    Ref<BackupSettings> settings = BackupSettings::create();
    settings->setName(String::create("failing"));
    Ref<TList<Ref<BlockDev>>> targets = TList<Ref<BlockDev>>::create();
    targets->ins(0, DriveList::disk(0)->partition(0));
    Ref<CopyTask> task = ImagingCopyTask::createImage(Ref<BlockDev>(failing), targets, settings);
    ASSERT_TRUE(task);
    task->start();
    while (!task->isFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    open(false);
    clickRow(1, 4);
    EXPECT_TRUE(shows("failing - ")) << "the image is listed";
    bool counted = false;
    std::string drawn;
    for (std::string const& line : texts()) {
        counted = counted || line.find(" - 2T520") != std::string::npos;
        drawn += line + "\n";
    }
    EXPECT_TRUE(counted) << drawn;
}

// The drive-information worker's estimate is the size a used-areas image needs;
// otherwise the image needs the whole source.
TEST_F(ImageSelectPageTest, TheDriveInformationGivesTheNeededSize)
{
    Ref<Disk> source = DriveList::disk(0);
    Ref<DriveInfoExec> info = DriveInfoExec::start(source, Ref<DriveInfoListener>());
    ASSERT_TRUE(info);
    for (int i = 0; i < 60000 && !info->isDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(info->isDone());
    uint64_t const estimate = info->estimate();
    EXPECT_EQ(estimate, ImagingCopyTask::estimateImageSize(source));
    EXPECT_LT(estimate, uint64_t(source->blockCount()));
    uint64_t value = 0;
    EXPECT_FALSE(info->lookup(0, 0, &value));
    EXPECT_FALSE(info->lookup(1, 2, &value));

    open(true);
    targetPage->setDriveInfo(info);
    targetPage->setEstimateSource(source);
    std::string const used = "T410" + str(sizeText(estimate));
    std::string const full = "T410" + str(sizeText(source->blockCount()));
    Ref<ContainerInt> const box = page->comp()->child(0)->comp()->child(1)->comp()->child(0);
    EXPECT_TRUE(shows(full + " ")) << full;
    // Used areas only: the estimate.
    clickOn(box->comp()->child(7));
    ASSERT_TRUE(targetPage->usedAreasOnly());
    EXPECT_TRUE(shows(used + " ")) << used;
    // The plain image option: the whole source again.
    clickOn(box->comp()->child(5));
    EXPECT_TRUE(targetPage->plainImage());
    EXPECT_TRUE(shows(full + " ")) << full;
}

// Resetting the target options clears the boxes, the chosen volumes, the labels
// and the name, and leaves single selection; a volume chosen afresh is judged
// again, even the one shown last.
TEST_F(ImageSelectPageTest, ResetTargetOptionsStartsTheTargetAgain)
{
    open(true);
    targetPage->setEstimateSource(DriveList::disk(0));
    Ref<ContainerInt> const box = page->comp()->child(0)->comp()->child(1)->comp()->child(0);
    Ref<ContainerInt> const manymove = page->comp()->child(1)->comp()->child(1);
    clickOn(manymove);
    page->select(0, 0);
    clickOn(box->comp()->child(2));
    type("kept name");
    ASSERT_TRUE(shows("T518"));
    settle();
    page->select(0, 1);
    clickOn(box->comp()->child(5));
    ASSERT_TRUE(targetPage->plainImage());
    ASSERT_EQ(valuesOf(page->selectedDrives()).size(), 2u);
    ASSERT_EQ(str(page->imageName()), "T379") << "partition 1 holds no file system";
    ASSERT_TRUE(shows("T410") && shows("T411"));

    targetPage->resetTargetOptions();
    EXPECT_FALSE(targetPage->plainImage());
    EXPECT_FALSE(targetPage->usedAreasOnly());
    EXPECT_EQ(page->selectedDrive(), -1);
    EXPECT_EQ(valuesOf(page->selectedPartitions()).size(), 0u);
    EXPECT_EQ(str(page->imageName()), "");
    EXPECT_FALSE(page->isValid());
    EXPECT_FALSE(shows("T410")) << "the needed space is shown again once the wizard gives the source";
    EXPECT_FALSE(shows("T411"));
    EXPECT_FALSE(shows("T518")) << "the hint on left-out characters goes with the name";

    // The volume shown last is judged again; single selection again; the
    // used-areas box is free again.
    page->select(0, 1);
    EXPECT_EQ(str(page->imageName()), "T379");
    page->select(0, 0);
    EXPECT_EQ(valuesOf(page->selectedDrives()).size(), 1u);
    EXPECT_EQ(str(page->imageName()), "") << "the name typed before the reset is gone";
    clickOn(box->comp()->child(7));
    EXPECT_TRUE(targetPage->usedAreasOnly());
    page->select(0, 1);
    targetPage->resetTargetOptions();
    page->select(0, 1);
    EXPECT_EQ(str(page->imageName()), "T379") << "the same volume again, in single selection";
}

namespace {

class RecordingFormatControl : public Object, public FormatRequestControl {
public:
    void setFormatRequest(uint32_t const* drives, uint32_t const* partitions, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            requests.push_back(std::to_string(drives[i]) + ":" + std::to_string(partitions[i]));
    }
    std::vector<std::string> requests;
};

}

// The format button hands the chosen volume to the controller before it asks;
// with nothing chosen nothing is handed over.
TEST_F(ImageSelectPageTest, TheFormatButtonHandsTheChosenVolumeOver)
{
    Ref<RecordingFormatControl> control(new RecordingFormatControl());
    open(true);
    targetPage->setFormatControl(control);
    Ref<ContainerInt> const formatButton = page->comp()->child(0)->comp()->child(1)->comp()->child(0)->comp()->child(
        12);
    clickOn(formatButton);
    EXPECT_TRUE(control->requests.empty());
    clickRow(2, 4);
    clickOn(formatButton);
    EXPECT_EQ(control->requests, std::vector<std::string> { "0:1" });
    MessageBoxes::release();
}

namespace {

constexpr uint32_t letterC = 2;

// The host: disk 0 holds volume C, whose host directory is a scratch directory;
// E (a CD-ROM, drive type 5) and F (removable, type 2) have no block device of
// their own and lie on no disk.
class HostImagePageTest : public ImageSelectPageTest {
protected:
    HostImagePageTest()
    {
        kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
            uint32_t const which = block.sysArgs[0];
            block.result = which == 0 ? TestClock::now() : which == 40 ? 1 : 0;
            if (which == 0x20010)
                block.result = HostKernel::hostFunctionAddress(reinterpret_cast<char const*>(block.sysArgs[1]));
            block.errorCode = 0;
        });
        HostDeviceTest::makeDirectory(scratch.path("c"));
        HostKernel::HostDeviceCatalog::instance().configure({}, { scratch.path("c") }, false);
        DriveList::beginScan();
        DriveList::appendHostDisk(hostDisk(0, "readwrite"));
        DriveList::appendHostVolume(volume(letterC, "0", 2048, "NTFS\nSYS\n700\n900\n3"));
        DriveList::appendHostVolume(volume(4, "", 0, "CDFS\n\n0\n650\n5"));
        DriveList::appendHostVolume(volume(5, "", 0, "FAT32\nSTICK\n20\n30\n2"));
        DriveList::afterScan();
    }
    ~HostImagePageTest() override { HostKernel::HostDeviceCatalog::instance().reset(); }

    // A host volume of that letter on the listed disks, of that many blocks (0:
    // no block device of its own); its file system, label, free and total MiB
    // and drive type, one a line.
    static Ref<Disk> volume(uint32_t letter, std::string const& disks, uint32_t blocks, std::string const& rest,
                            std::string const& access = "readwrite")
    {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(blocks, blocks ? 512 : 0);
        memory->setDescription(
            7, "Volume\nlogical\nSCSI\n" + disks + "\n" + std::to_string(letter) + "\n" + access + "\n" + rest);
        return Disk::create(memory, String::create(("W32_VOL_BD" + std::to_string(letter)).c_str()));
    }

    int32_t indexOfLetter(uint32_t letter)
    {
        for (uint32_t i = 0; i < DriveList::count(); ++i)
            if (DriveList::disk(i)->isHostVolume() && DriveList::disk(i)->hostDiskNumber() == letter)
                return int32_t(i);
        return -1;
    }

    // The check box above the drive list: its column's first child; the list
    // follows a spacer below it.
    Ref<Comp> driveColumn() { return page->comp()->child(0)->comp()->child(0)->comp(); }
    Ref<ContainerInt> volumesBox() { return driveColumn()->child(0); }
    void clickHostRow(uint32_t n, uint32_t rows) { clickListRow(firstList(driveColumn()->child(2)->comp()), n, rows); }

    // Rows hold quoted labels, which end the texts of texts(): look at the raw drawing.
    bool drawn(std::string const& prefix)
    {
        texts();
        for (std::string const& line : surface->drawn)
            if (line.compare(0, 6 + prefix.size(), "text '" + prefix) == 0)
                return true;
        return false;
    }

    HostDeviceTest::ScratchDirectory scratch;
};

}

// Volumes stand below their disk; the volumes on no disk come in groups by
// their drive type once asked for; the page lists the host volume's images.
TEST_F(HostImagePageTest, SourcePageListsHostVolumesAndTheirImages)
{
    {
        Ref<BackupSettings> settings = BackupSettings::create();
        settings->setName(String::create("hosted"));
        settings->setPlainImage(true);
        Ref<TList<uint32_t>> letters = TList<uint32_t>::create();
        letters->ins(0, letterC);
        runToEnd(ImagingCopyTask::createImageW32(MemoryBlockDev::create(2048), letters, settings));
    }
    open(false);
    std::string const c = "        C:  'SYS' - NTFS - " + str(mibText(2048, 512));
    EXPECT_TRUE(drawn(c));
    EXPECT_FALSE(shows("        E:")) << "no groups before the box is checked";

    clickOn(volumesBox());
    // Heading rows: the disk, C, then the groups of type 5 and type 2. A row
    // ends with its last word: the source page has no note to follow a dash.
    EXPECT_TRUE(shows("        E:  [T340] - CDFS #"));
    EXPECT_TRUE(drawn("        F:  'STICK' - FAT32' "));
    std::vector<std::string> order;
    for (std::string const& line : texts())
        if (line.compare(0, 10, "        E:") == 0 || line.compare(0, 10, "        F:") == 0
            || line.compare(0, 5, "T389 ") == 0 || line.compare(0, 5, "T387 ") == 0)
            order.push_back(line.substr(0, line.find(' ', line[0] == 'T' ? 0 : 8)));
    EXPECT_EQ(order, std::vector<std::string>({ "T389", "        E:", "T387", "        F:" }))
        << "the CD-ROM group before the removable one, each under its heading";

    uint32_t const rows = 6; // disk, C, CD-ROM heading, E, removable heading, F
    clickHostRow(1, rows);
    EXPECT_EQ(page->selectedDrive(), indexOfLetter(letterC));
    EXPECT_EQ(page->selectedPartition(), -1);
    EXPECT_TRUE(shows("hosted - "));
    clickHostRow(0, rows);
    EXPECT_EQ(page->selectedDrive(), indexOfLetter(letterC)) << "the disk's heading row is no choice";
    page->select(indexOfLetter(5), -1);
    EXPECT_EQ(page->selectedDrive(), indexOfLetter(5));
    EXPECT_TRUE(shows("T378 ")) << "F holds no images";
}

// The target page shows each volume's free space; the name is free on the
// host's volumes; the volumes on the source disk are not offered.
TEST_F(HostImagePageTest, TargetPageFreeSpaceNamesAndTheSourceDisk)
{
    open(true);
    EXPECT_TRUE(
        drawn("        C:  'SYS' - NTFS - " + str(mibText(2048, 512)) + " - " + str(sizeText(700 * 2048)) + " T392"));
    clickOn(volumesBox());
    EXPECT_TRUE(drawn("        F:  'STICK' - FAT32 - " + str(sizeText(30 * 2048)) + " T391 - "
                      + str(sizeText(20 * 2048)) + " T392"));

    page->select(indexOfLetter(letterC), -1);
    ASSERT_EQ(page->selectedDrive(), indexOfLetter(letterC));
    clickOn(page->comp()->child(0)->comp()->child(1)->comp()->child(0)->comp()->child(2));
    type("hosted");
    settle();
    EXPECT_TRUE(page->isValid());
    uint32_t code = 7;
    EXPECT_TRUE(targetPage->checkTarget(MemoryBlockDev::create(2048), &code)) << code;
    EXPECT_EQ(code, 0u);

    // Disk 0 as the source: C lies on it; F stays a choice.
    int32_t const disk0 = int32_t(DriveList::indexOf(DriveList::hostDisk(0)));
    page->setForbidden(disk0, -1);
    EXPECT_EQ(page->selectedDrive(), -1);
    page->select(indexOfLetter(letterC), -1);
    EXPECT_EQ(page->selectedDrive(), -1);
    page->select(indexOfLetter(5), -1);
    EXPECT_EQ(page->selectedDrive(), indexOfLetter(5));
}

// A volume the host reports read-only (the machine's own file system) holds no
// new image: the target page does not offer it; the source page lists it.
TEST_F(HostImagePageTest, TheTargetPageLeavesOutVolumesTheHostWillNotWrite)
{
    constexpr uint32_t letterG = 6;
    DriveList::beginScan();
    DriveList::appendHostDisk(hostDisk(0, "readwrite"));
    DriveList::appendHostVolume(volume(letterC, "0", 2048, "NTFS\nSYS\n700\n900\n3"));
    DriveList::appendHostVolume(volume(letterG, "0", 2048, "ext4\nROOT\n700\n900\n3", "readonly"));
    DriveList::afterScan();
    for (bool target : { true, false }) {
        SCOPED_TRACE(target ? "target page" : "source page");
        open(target);
        page->select(indexOfLetter(letterG), -1);
        EXPECT_EQ(page->selectedDrive(), target ? -1 : indexOfLetter(letterG));
        page->select(indexOfLetter(letterC), -1);
        EXPECT_EQ(page->selectedDrive(), indexOfLetter(letterC));
    }
}

// The bar below the rows spans the page: the several-volumes box (target page)
// at its start, the speed test's label and button at its end, with room between
// them for texts as long as the window's.
TEST_F(ImageSelectPageTest, TheBarKeepsItsBoxAndTheSpeedTestApart)
{
    TextCatalog::global()->setText(TextNo::severalVolumes, String::create("Several volumes"));
    TextCatalog::global()->setText(TextNo::speedTest, String::create("Speed test"));
    for (bool const target : { false, true }) {
        open(target);
        Ref<Comp> const bar = page->comp()->child(1)->comp();
        Ref<Label> const speed = findWidget<Label>(bar, [](Label& label) { return str(label.text()) == "Speed test"; });
        ASSERT_TRUE(speed) << target;
        CompImpl* const end = impl(bar->child(bar->count() - 1));
        EXPECT_EQ(end->screenPos().x + int32_t(end->size().width), 640) << "the speed test ends the bar: " << target;
        if (target) {
            Ref<TextCheckButton> const several = checkBoxOf(bar, "Several volumes");
            ASSERT_TRUE(several);
            CompImpl* const box = impl(several);
            CompImpl* const label = impl(speed);
            EXPECT_GE(label->screenPos().x - (box->screenPos().x + int32_t(box->size().width)), 10)
                << "the box ends at " << box->screenPos().x + int32_t(box->size().width) << ", the label starts at "
                << label->screenPos().x;
        }
        root->del(page);
    }
}
