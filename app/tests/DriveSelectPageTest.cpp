#include "app/wizard/DriveSelectPage.h"

#include "app/model/TextFormat.h"
#include "app/tests/AppWindowHarness.h"
#include "app/tests/DriveListFixture.h"
#include "gui/compound/CompoundResources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CountingListener : public Object, public SelectionListener {
public:
    void selectionChanged() override { ++changes; }
    uint32_t changes = 0;
};

class DriveSelectPageTest : public AppWindowHarness {
protected:
    DriveSelectPageTest()
        : listener(new CountingListener())
    {
        answerHosting(kernel, false);
        // List rows in the test font, whose texts the surface records.
        Ref<CellStyleTable> styles = defaultCellStyles();
        for (uint32_t i = 0; i < CellStyleTable::size; ++i)
            styles->at(i)->font = font;
    }
    ~DriveSelectPageTest() override { DriveList::replace(Ref<TList<Ref<Disk>>>()); }

    void open(bool isTarget)
    {
        page = DriveSelectPage::create(listener, isTarget);
        ASSERT_TRUE(page);
        show(page, 0, 0, 620, 380);
    }

    // Every drawn text line: "text 'TEXT' x,y #colour".
    std::vector<std::string> drawn()
    {
        surface->drawn.clear();
        impl(root)->invalidateAll();
        settle();
        return surface->drawn;
    }

    static std::string textOf(std::string const& line)
    {
        size_t const end = line.rfind('\'');
        return line.substr(6, end - 6);
    }

    // The list's rows: the drawn texts that hold a drive's line or a volume's.
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (std::string const& line : drawn()) {
            if (line.compare(0, 6, "text '") != 0)
                continue;
            std::string const text = textOf(line);
            if (text.find(" MB") != std::string::npos || text == "T85")
                out.push_back(text);
        }
        return out;
    }

    // The list: the innermost first child below the box around the scroll view.
    Ref<ContainerInt> list()
    {
        Ref<Comp> row = page->comp();
        if (row->count() > 0 && row->child(0)->comp()->count() == 2 && impl(row->child(0))->size().height < 40)
            row = row->child(1)->comp(); // the host's column: the volumes box above the main row
        // Box, scroll view, view, list, then the list's cells.
        Ref<ContainerInt> at = row->child(0);
        for (int depth = 0; depth < 4; ++depth)
            at = at->comp()->child(0);
        return at;
    }

    // The box of the Manymove check box: the first in the right-hand column.
    Ref<ContainerInt> manymoveBox() { return page->comp()->child(1)->comp()->child(0); }

    // A click on row i of the list.
    void clickRow(uint32_t i, uint32_t count)
    {
        settle();
        CompImpl* at = impl(list());
        Point const o = at->screenPos();
        int32_t const height = int32_t(at->size().height / count);
        EXPECT_GT(height, 4);
        click(o.x + 5, o.y + int32_t(i) * height + height / 2);
        settle();
    }

    std::vector<int32_t> selection() { return valuesOf(page->selectedDrives()); }

    bool shows(std::string const& text)
    {
        for (std::string const& line : drawn()) {
            if (line.compare(0, 6, "text '") == 0 && textOf(line) == text)
                return true;
        }
        return false;
    }

    Ref<CountingListener> listener;
    Ref<DriveSelectPage> page;
};

TEST_F(DriveSelectPageTest, ListsEveryDriveAndTellsTheOwnerOfClicks)
{
    listPlainDrives(3);
    open(false);
    std::vector<std::string> const listed = rows();
    ASSERT_EQ(listed.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(listed[i], str(driveLine(DriveList::disk(i), i, 3, DriveList::largestDiskMiB())));
    EXPECT_EQ(page->selectedDrive(), -1);
    EXPECT_TRUE(page->hasSelectableRow());

    clickRow(2, 3);
    EXPECT_EQ(page->selectedDrive(), 2);
    EXPECT_GE(listener->changes, 1u);
    // The details show the drive under the selection: its display name.
    EXPECT_TRUE(shows("D2"));
    uint32_t const before = listener->changes;
    clickRow(0, 3);
    EXPECT_EQ(page->selectedDrive(), 0);
    EXPECT_GT(listener->changes, before);
    EXPECT_EQ(selection(), std::vector<int32_t>({ 0 }));
}

TEST_F(DriveSelectPageTest, AnEmptyListOffersNothing)
{
    listPlainDrives(0);
    open(true);
    EXPECT_EQ(rows(), std::vector<std::string>({ "T85" }));
    EXPECT_FALSE(page->hasSelectableRow());
    page->selectDrive(0);
    EXPECT_EQ(page->selectedDrive(), -1);
    EXPECT_TRUE(selection().empty());
}

TEST_F(DriveSelectPageTest, TheSourceIsNeverOfferedAsTarget)
{
    listPlainDrives(3);
    open(true);
    struct Step {
        int32_t forbidden; // -2: none set in this step
        int32_t click; // row, -1 none
        int32_t selected;
    } const steps[] = {
        { -2, 2, 2 },  { 2, -1, -1 }, // forbidding the selected drive drops it
        { -2, 2, -1 }, // and it cannot be clicked
        { -2, 1, 1 },  { -1, 2, 2 }, // none forbidden: every row again
    };
    for (Step const& step : steps) {
        if (step.forbidden != -2)
            page->setForbiddenDrive(step.forbidden);
        if (step.click >= 0)
            clickRow(uint32_t(step.click), 3);
        EXPECT_EQ(page->selectedDrive(), step.selected) << step.forbidden << " " << step.click;
    }
    // A list whose only drive is the source has no row to offer.
    listPlainDrives(1);
    open(true);
    page->setForbiddenDrive(0);
    EXPECT_FALSE(page->hasSelectableRow());
}

// The target page's details show the drive chosen: none before a choice (its
// first drive is often the source), and a choice the source takes away takes
// its details along.
TEST_F(DriveSelectPageTest, TheTargetDetailsFollowTheChoice)
{
    listPlainDrives(3);
    open(true);
    page->setForbiddenDrive(0);
    EXPECT_FALSE(shows("D0")) << "the source's details before a target is chosen";
    clickRow(2, 3);
    EXPECT_TRUE(shows("D2"));
    page->setForbiddenDrive(2);
    EXPECT_FALSE(shows("D2")) << "the details of a choice the source took away";
}

TEST_F(DriveSelectPageTest, ManymoveAllowsSeveralTargetsAndClearsThemWhenUnchecked)
{
    listPlainDrives(4);
    open(true);
    page->setForbiddenDrive(1);
    clickRow(3, 4);
    clickRow(0, 4);
    EXPECT_EQ(selection(), std::vector<int32_t>({ 0 })) << "single selection without Manymove";
    clickOn(manymoveBox());
    clickRow(3, 4);
    clickRow(1, 4); // the source
    clickRow(2, 4);
    EXPECT_EQ(selection(), std::vector<int32_t>({ 0, 2, 3 }));
    clickOn(manymoveBox());
    EXPECT_TRUE(selection().empty());
    EXPECT_EQ(page->selectedDrive(), -1);
}

// The host: disk 0 may be written, disk 1 not (the host reports it read-only: a
// disk the user did not give, or one in use by the running system); volume C
// lies on disk 0, volume D spans both.
class HostDrivePageTest : public DriveSelectPageTest {
protected:
    HostDrivePageTest()
    {
        answerHosting(kernel, true);
        DriveList::beginScan();
        DriveList::appendHostDisk(hostDisk(0, "readwrite"));
        DriveList::appendHostDisk(hostDisk(1, "readonly"));
        DriveList::appendHostDisk(hostDisk(2, "readwrite"));
        DriveList::appendHostVolume(hostVolume(2, "0", "NTFS", "N/A"));
        DriveList::appendHostVolume(hostVolume(3, "0 1", "n/a", "DATA"));
        DriveList::afterScan();
    }
};

TEST_F(HostDrivePageTest, VolumesShowUnderTheirDisksAndCannotBeChosen)
{
    open(false);
    EXPECT_FALSE(shows("        D:  'DATA' - " + str(mibText(6144, 512)) + " - DYN"));
    page->selectDrive(1);
    page->setHostView(true);
    EXPECT_TRUE(page->hostView());
    // C lies on disk 0, which holds the spanning volume D.
    EXPECT_TRUE(shows("        C:  [T340] - NTFS - " + str(mibText(6144, 512)) + " - DYN"));
    EXPECT_TRUE(shows("        D:  'DATA' - " + str(mibText(6144, 512)) + " - DYN"));
    // The choice survives the toggle; volume rows cannot be clicked.
    EXPECT_EQ(page->selectedDrive(), 1);
    clickRow(1, 6);
    EXPECT_EQ(page->selectedDrive(), 1);
    // A read-only disk may be the source.
    page->setHostView(false);
    EXPECT_FALSE(shows("        D:  'DATA' - " + str(mibText(6144, 512)) + " - DYN"));
    EXPECT_EQ(page->selectedDrive(), 1);
}

// As on the system's own medium: on the host too the target page shows no
// drive before a choice, also after the volumes are shown.
TEST_F(HostDrivePageTest, TheTargetDetailsFollowTheChoice)
{
    open(true);
    page->setForbiddenDrive(0);
    EXPECT_FALSE(shows("Disk0")) << "the source's details before a target is chosen";
    page->setHostView(true);
    EXPECT_FALSE(shows("Disk0")) << "the source's details once the volumes show";
    page->selectDrive(2);
    page->setHostView(false);
    EXPECT_TRUE(shows("Disk2"));
}

TEST_F(HostDrivePageTest, TargetsLeaveOutTheSourceAndDisksTheHostWillNotWrite)
{
    printf("DBG n=%u disks=%u vols=%u\n", DriveList::count(), DriveList::hostDiskCount(), DriveList::hostVolumeCount());
    for (uint32_t i = 0; i < DriveList::count(); ++i)
        printf("DBG %u vol=%d num=%u ext=%u\n", i, DriveList::disk(i)->isHostVolume(),
               DriveList::disk(i)->hostDiskNumber(), DriveList::disk(i)->hostExtentCount());
    open(true);
    page->setForbiddenDrive(0);
    for (int32_t drive : { 0, 1, 2 }) {
        page->selectDrive(drive);
        EXPECT_EQ(page->selectedDrive(), drive == 2 ? 2 : -1) << drive;
    }
    // Toggling the volumes keeps the chosen and the forbidden drive.
    page->setHostView(true);
    EXPECT_EQ(page->selectedDrive(), 2);
    page->selectDrive(0);
    EXPECT_EQ(page->selectedDrive(), 2) << "a refused row leaves the choice";
    // Disk 2 stands below the volume rows.
    EXPECT_TRUE(page->hasSelectableRow());
    page->setForbiddenDrive(2);
    EXPECT_EQ(page->selectedDrive(), -1);
    page->selectDrive(0);
    EXPECT_EQ(page->selectedDrive(), 0);
}

} // namespace
