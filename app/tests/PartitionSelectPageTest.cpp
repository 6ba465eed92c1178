#include "app/wizard/PartitionSelectPage.h"

#include "app/tests/DriveListFixture.h"
#include "app/tests/SelectionPageHarness.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
#include "disk/Partition.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "disk/tests/support/TableBuilder.h"
#include "runtime/Heap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A drive of mib MiB named name whose table holds the entries (none: no table).
Ref<Disk> fixtureDrive(uint32_t mib, char const* name, std::initializer_list<RawEntry> entries)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(mib * 2048);
    memory->setDescription(4, name);
    if (entries.size() > 0)
        putTable(*memory, 0, entries);
    return Disk::create(memory, String::create("IDE000"));
}

class PartitionSelectPageTest : public SelectionPageHarness {
protected:
    // Drive 0: two primaries; drive 1: a primary and an extended partition with
    // one logical partition inside it.
    void twoDrives()
    {
        Ref<MemoryBlockDev> second = MemoryBlockDev::create(40 * 2048);
        second->setDescription(4, "SECOND");
        putTable(*second, 0, { rawEntry(0x0C, 1, 10 * 2048 - 1), rawEntry(0x05, 10 * 2048, 30 * 2048) });
        putTable(*second, 10 * 2048, { rawEntry(0x07, 1, 30 * 2048 - 1) });
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        list->ins(
            0, fixtureDrive(20, "FIRST", { rawEntry(0x0C, 1, 10 * 2048 - 1), rawEntry(0x83, 10 * 2048, 10 * 2048) }));
        list->ins(1, Disk::create(second, String::create("IDE001")));
        DriveList::replace(list);
    }

    void open(bool target)
    {
        page = PartitionSelectPage::create(listener, target);
        ASSERT_TRUE(page);
        show(page, 0, 0, 640, 400);
    }

    // The drawn lines of texts that start with the prefix, in drawing order.
    std::vector<std::string> drawn(std::string const& prefix)
    {
        surface->drawn.clear();
        impl(root)->invalidateAll();
        settle();
        std::vector<std::string> out;
        for (std::string const& line : surface->drawn)
            if (line.compare(0, 6 + prefix.size(), "text '" + prefix) == 0)
                out.push_back(line);
        return out;
    }

    void clickRow(uint32_t n, uint32_t rows) { clickListRow(firstList(page->comp()), n, rows); }

    std::vector<int32_t> drives() { return valuesOf(page->selectedDrives()); }
    std::vector<int32_t> partitions() { return valuesOf(page->selectedPartitions()); }

    // Whether the pair can be chosen: selecting it sticks.
    bool selectable(int32_t drive, int32_t partition)
    {
        page->selectPartition(drive, partition);
        bool const ok = page->selectedDrive() == drive && page->selectedPartition() == partition;
        page->selectPartition(-1, -1);
        return ok;
    }

    Ref<PartitionSelectPage> page;
};

}

// Each drive is a header row followed by one row per partition; headers are never
// a choice, and the pairs map back to the rows they were selected by.
TEST_F(PartitionSelectPageTest, RowsMapToDriveAndPartitionPairs)
{
    twoDrives();
    ASSERT_EQ(DriveList::disk(0)->partitionCount(), 2u);
    ASSERT_EQ(DriveList::disk(1)->partitionCount(), 3u);
    open(false);

    EXPECT_EQ(drawn("T58 ").size(), 2u);
    EXPECT_EQ(drawn("                T56 ").size(), 5u);
    EXPECT_EQ(page->selectedDrive(), -1);
    EXPECT_TRUE(page->hasSelectableRow());

    struct Case {
        int32_t drive, partition;
    } const cases[] = { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 }, { 1, 2 } };
    for (Case const& c : cases) {
        page->selectPartition(c.drive, c.partition);
        EXPECT_EQ(page->selectedDrive(), c.drive);
        EXPECT_EQ(page->selectedPartition(), c.partition);
        EXPECT_EQ(drives(), std::vector<int32_t> { c.drive });
        EXPECT_EQ(partitions(), std::vector<int32_t> { c.partition });
    }

    // Clicking a header changes nothing; clicking the fourth partition row picks (1, 1).
    page->selectPartition(-1, -1);
    clickRow(3, 7);
    EXPECT_EQ(page->selectedDrive(), -1);
    uint32_t const before = listener->changes;
    clickRow(5, 7);
    EXPECT_EQ(page->selectedDrive(), 1);
    EXPECT_EQ(page->selectedPartition(), 1);
    EXPECT_GT(listener->changes, before);

    // The arrow key moves to the next row: (1, 2).
    key(87);
    settle();
    EXPECT_EQ(page->selectedDrive(), 1);
    EXPECT_EQ(page->selectedPartition(), 2);
}

// Space outside partitions has no row on either page, wherever it lies, and no
// row or key leads to it: the selection never names a made-up free-space or
// whole-drive entry. A superfloppy holds a file system and keeps its row. The
// partitions keep their numbers.
TEST_F(PartitionSelectPageTest, SpaceOutsidePartitionsHasNoRow)
{
    struct Case {
        char const* what;
        std::vector<RawEntry> entries; // none: no table
        bool signature;
        std::vector<int32_t> rows; // the partition of each row, in row order
    } const cases[] = {
        { "leading gap", { rawEntry(0x0C, 10 * 2048, 30 * 2048) }, true, { 0 } },
        { "inner gap", { rawEntry(0x0C, 1, 10 * 2048 - 1), rawEntry(0x83, 20 * 2048, 20 * 2048) }, true, { 0, 1 } },
        { "trailing gap", { rawEntry(0x0C, 1, 10 * 2048 - 1) }, true, { 0 } },
        { "gaps all round", { rawEntry(0x0C, 2048, 8 * 2048), rawEntry(0x07, 20 * 2048, 10 * 2048) }, true, { 0, 1 } },
        { "drive without a table", {}, false, {} },
        { "superfloppy", {}, true, { 0 } },
    };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(40 * 2048);
        memory->setDescription(4, "GAPS");
        uint32_t slot = 0;
        for (RawEntry const& entry : c.entries)
            putEntry(*memory, 0, slot++, entry);
        if (c.signature)
            sign(*memory, 0);
        Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
        list->ins(0, Disk::create(memory, String::create("IDE000")));
        list->ins(1, fixtureDrive(20, "OTHER", { rawEntry(0x0C, 1, 20 * 2048 - 1) }));
        DriveList::replace(list);
        Ref<Disk> drive = DriveList::disk(0);
        std::vector<int32_t> madeUp;
        for (uint32_t i = 0; i < drive->partitionCount(); ++i) {
            if (drive->partition(i)->isSynthetic())
                madeUp.push_back(int32_t(i));
        }
        ASSERT_EQ(madeUp.empty(), std::string(c.what) == "superfloppy") << c.what;
        for (bool target : { false, true }) {
            SCOPED_TRACE(std::string(c.what) + (target ? ", target page" : ", source page"));
            if (page)
                root->del(page);
            open(target);
            EXPECT_TRUE(drawn("                T86").empty());
            std::vector<std::string> const rows = drawn("                T56 ");
            ASSERT_EQ(rows.size(), c.rows.size() + 1);
            for (size_t i = 0; i < c.rows.size(); ++i) {
                std::string const number = "text '                T56 #" + std::to_string(c.rows[i] + 1) + ": ";
                EXPECT_EQ(rows[i].compare(0, number.size(), number), 0) << rows[i];
            }
            for (int32_t gap : madeUp) {
                page->selectPartition(0, gap);
                EXPECT_EQ(page->selectedPartition(), -1) << gap;
                EXPECT_EQ(page->selectedDrive(), -1) << gap;
            }
            // From the other drive's row to the first (Home), then down through
            // every row: only the partitions.
            std::vector<int32_t> reached;
            uint32_t const rowCount = uint32_t(c.rows.size()) + 3;
            clickRow(rowCount - 1, rowCount);
            ASSERT_EQ(page->selectedDrive(), 1);
            key(80);
            settle();
            for (size_t i = 0; i < rowCount; ++i) {
                if (page->selectedDrive() == 0 && (reached.empty() || reached.back() != page->selectedPartition()))
                    reached.push_back(page->selectedPartition());
                key(87);
                settle();
            }
            EXPECT_EQ(reached, c.rows);
        }
    }
}

// The target page's details show the drive of the chosen row: none before a
// choice (its first drive is often the source's), and a choice the source
// takes away takes its details along.
TEST_F(PartitionSelectPageTest, TheTargetDetailsFollowTheChoice)
{
    twoDrives();
    open(true);
    page->setForbidden(0, 0);
    EXPECT_TRUE(drawn("FIRST'").empty()) << "the source's details before a target is chosen";
    clickRow(4, 7);
    EXPECT_FALSE(drawn("SECOND'").empty());
    page->setForbidden(1, 0);
    EXPECT_TRUE(drawn("SECOND'").empty()) << "the details of a choice the source took away";
}

// The target page never offers the source: the pair itself, what overlaps it, or
// every partition of a whole source drive; nor the extended container (1, 1),
// whose first block is the table of the logical partition inside it.
TEST_F(PartitionSelectPageTest, ForbiddenSourceAndWhatOverlapsItCannotBeChosen)
{
    twoDrives();
    open(true);
    struct Case {
        int32_t fd, fp;
        std::vector<bool> open; // (0,0) (0,1) (1,0) (1,1) (1,2)
    } const cases[] = {
        { -1, -1, { true, true, true, false, true } },
        { 0, 1, { true, false, true, false, true } },
        { 0, -1, { false, false, true, false, true } },
        { 1, 1, { true, true, true, false, false } }, // the extended one holds the logical one
        { 1, 2, { true, true, true, false, false } }, // and the other way round
        { 7, 0, { true, true, true, false, true } }, // a drive that is gone forbids nothing
    };
    int32_t const pairs[5][2] = { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 }, { 1, 2 } };
    for (Case const& c : cases) {
        page->setForbidden(c.fd, c.fp);
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(selectable(pairs[i][0], pairs[i][1]), c.open[i]) << c.fd << "," << c.fp << " row " << i;
        EXPECT_TRUE(page->hasSelectableRow());
    }

    // A selected row that becomes forbidden is dropped from the selection.
    page->setForbidden(-1, -1);
    page->selectPartition(0, 0);
    page->setForbidden(0, -1);
    EXPECT_EQ(page->selectedDrive(), -1);
}

// The source page offers the extended container (copied as a partition, its
// logical partitions go with it).
TEST_F(PartitionSelectPageTest, TheSourcePageOffersTheExtendedContainer)
{
    twoDrives();
    open(false);
    EXPECT_TRUE(selectable(1, 1));
    EXPECT_TRUE(selectable(1, 2));
}

// On the host the target page offers only what the host writes: no volume it
// reports read-only (a file system the machine has mounted) and no partition of
// a read-only disk, in the volume view and in the partition view; the source
// page offers them all.
TEST_F(PartitionSelectPageTest, TargetsTheHostWillNotWriteAreNotOffered)
{
    FakeKernel& kernel = FakeKernel::start();
    answerHosting(kernel, true);
    auto disk = [](uint32_t number, std::string const& access) {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(20 * 2048);
        putTable(*memory, 0, { rawEntry(0x07, 2048, 10 * 2048) });
        memory->setDescription(7,
                               "Disk" + std::to_string(number) + "\nphysical\nSCSI\n\n" + std::to_string(number) + "\n"
                                   + access + "\n\n\n512\n0\n0");
        return Disk::create(memory, String::create(("W32_PHYS_BD" + std::to_string(number)).c_str()));
    };
    DriveList::beginScan();
    DriveList::appendHostDisk(disk(0, "readwrite"));
    DriveList::appendHostDisk(disk(1, "readonly"));
    DriveList::appendHostVolume(hostVolume(2, "0", "NTFS", "DATA"));
    DriveList::appendHostVolume(hostVolume(3, "0", "ext4", "ROOT", "readonly"));
    DriveList::afterScan();
    auto indexOf = [](uint32_t letter) {
        for (uint32_t i = 0; i < DriveList::count(); ++i)
            if (DriveList::disk(i)->isHostVolume() && DriveList::disk(i)->hostDiskNumber() == letter)
                return int32_t(i);
        return -1;
    };
    int32_t const disk0 = int32_t(DriveList::indexOf(DriveList::hostDisk(0)));
    int32_t const disk1 = int32_t(DriveList::indexOf(DriveList::hostDisk(1)));
    for (bool target : { true, false }) {
        SCOPED_TRACE(target ? "target page" : "source page");
        if (page)
            root->del(page);
        open(target);
        EXPECT_TRUE(selectable(indexOf(2), -1));
        EXPECT_EQ(!target, selectable(indexOf(3), -1)) << "the read-only volume";
        page->setHostView(true);
        EXPECT_TRUE(selectable(disk0, 0));
        EXPECT_EQ(!target, selectable(disk1, 0)) << "a partition of the read-only disk";
    }
    answerHosting(kernel, false);
}

// With Manymove several rows are chosen and reported in row order; unchecking it
// clears them. Without any enabled partition row the page is not ready.
TEST_F(PartitionSelectPageTest, ManymoveSelectsSeveralRowsAndReadiness)
{
    twoDrives();
    open(true);
    clickOn(page->comp()->child(1)->comp()->child(0)); // the Manymove box heads the right column
    clickRow(6, 7);
    clickRow(1, 7);
    EXPECT_EQ(drives(), (std::vector<int32_t> { 0, 1 }));
    EXPECT_EQ(partitions(), (std::vector<int32_t> { 0, 2 }));
    clickOn(page->comp()->child(1)->comp()->child(0)); // the Manymove box heads the right column
    EXPECT_TRUE(drives().empty());

    Ref<TList<Ref<Disk>>> one = TList<Ref<Disk>>::create();
    one->ins(0, fixtureDrive(20, "ONLY", { rawEntry(0x0C, 1, 20 * 2048 - 1) }));
    DriveList::replace(one);
    open(true);
    EXPECT_TRUE(page->hasSelectableRow());
    page->setForbidden(0, 0);
    EXPECT_FALSE(page->hasSelectableRow());

    DriveList::replace(TList<Ref<Disk>>::create());
    open(false);
    EXPECT_EQ(drawn("T85").size(), 1u);
    EXPECT_FALSE(page->hasSelectableRow());
    page->selectPartition(0, 0);
    EXPECT_EQ(page->selectedDrive(), -1);
}
