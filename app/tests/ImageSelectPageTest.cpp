#include "app/ImageSelectPage.h"

#include "app/DriveInfoExec.h"
#include "app/MessageBoxes.h"
#include "app/TextFormat.h"
#include "app/tests/SelectionPageHarness.h"
#include "copyengine/image/BackupSettings.h"
#include "copyengine/image/ImagingCopyTask.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/TableBuilder.h"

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

    // A plain image named name of a 1 MiB source, written onto partition 0.
    static void storeImage(char const* name)
    {
        Ref<BackupSettings> settings = BackupSettings::create();
        settings->setName(String::create(name));
        settings->setPlainImage(true);
        Ref<TList<Ref<BlockDev>>> targets = TList<Ref<BlockDev>>::create();
        targets->ins(0, DriveList::disk(0)->partition(0));
        Ref<CopyTask> task = ImagingCopyTask::createImage(MemoryBlockDev::create(2048), targets, settings);
        ASSERT_TRUE(task);
        task->start();
        while (!task->isFinished())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(task->getErrorCode(), 0u);
    }

    void open(bool target)
    {
        page = ImageSelectPage::create(listener, target);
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
    EXPECT_FALSE(page->selectedImage());
    EXPECT_EQ(str(page->imageName()), "");
}

// The target page takes a name only on a volume that can hold images; the name
// filter refuses blanks and full stops; the target check names its reason.
TEST_F(ImageSelectPageTest, TargetPageNameAndTargetCheck)
{
    open(true);
    EXPECT_TRUE(shows("        T56 ")) ;
    clickRow(1, 4);
    ASSERT_EQ(page->selectedPartition(), 0);
    EXPECT_FALSE(page->isValid());
    // The name field: third in the box that heads the second column.
    clickOn(page->comp()->child(0)->comp()->child(1)->comp()->child(0)->comp()->child(2));
    type("my back.up");
    settle();
    EXPECT_EQ(str(page->imageName()), "mybackup");
    EXPECT_TRUE(page->isValid());

    // The small source fits; a source larger than the free space does not.
    uint32_t code = 7;
    Ref<MemoryBlockDev> small = MemoryBlockDev::create(2048);
    EXPECT_TRUE(page->checkTarget(small, &code));
    EXPECT_EQ(code, 0u);
    Ref<MemoryBlockDev> large = MemoryBlockDev::create(48 * 2048);
    EXPECT_FALSE(page->checkTarget(large, &code));
    EXPECT_EQ(code, 0x1001u);

    // The volume without a file system: the field shows why and keeps the name aside.
    clickRow(2, 4);
    ASSERT_EQ(page->selectedPartition(), 1);
    EXPECT_EQ(str(page->imageName()), "T379");
    EXPECT_FALSE(page->checkTarget(small, &code));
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
    ASSERT_TRUE(page->selectedImage());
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
    EXPECT_FALSE(page->checkTarget(MemoryBlockDev::create(2048), &code));
    EXPECT_EQ(code, 0x1002u);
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
    page->setDriveInfo(info);
    page->setEstimateSource(source);
    std::string const used = "T410" + str(sizeText(estimate));
    std::string const full = "T410" + str(sizeText(source->blockCount()));
    Ref<ContainerInt> const box = page->comp()->child(0)->comp()->child(1)->comp()->child(0);
    EXPECT_TRUE(shows(full + " ")) << full;
    // Used areas only: the estimate.
    clickOn(box->comp()->child(6));
    ASSERT_TRUE(page->usedAreasOnly());
    EXPECT_TRUE(shows(used + " ")) << used;
    // The plain image option: the whole source again.
    clickOn(box->comp()->child(4));
    EXPECT_TRUE(page->plainImage());
    EXPECT_TRUE(shows(full + " ")) << full;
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
    ImageSelectPage::setFormatControl(control);
    open(true);
    Ref<ContainerInt> const formatButton = page->comp()->child(0)->comp()->child(1)->comp()->child(0)->comp()->child(11);
    clickOn(formatButton);
    EXPECT_TRUE(control->requests.empty());
    clickRow(2, 4);
    clickOn(formatButton);
    EXPECT_EQ(control->requests, std::vector<std::string> { "0:1" });
    ImageSelectPage::setFormatControl(Ref<FormatRequestControl>());
    MessageBoxes::release();
}
