#include "app/PartitionSelectPage.h"

#include "app/tests/SelectionPageHarness.h"
#include "disk/Disk.h"
#include "disk/DriveList.h"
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
        list->ins(0, fixtureDrive(20, "FIRST", { rawEntry(0x0C, 1, 10 * 2048 - 1), rawEntry(0x83, 10 * 2048, 10 * 2048) }));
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

    std::vector<int32_t> drives()
    {
        uint32_t n = 0;
        int32_t* values = page->selectedDrives(&n);
        std::vector<int32_t> out(values, values + n);
        delete[] values;
        return out;
    }
    std::vector<int32_t> partitions()
    {
        uint32_t n = 0;
        int32_t* values = page->selectedPartitions(&n);
        std::vector<int32_t> out(values, values + n);
        delete[] values;
        return out;
    }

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
        EXPECT_EQ(drives(), std::vector<int32_t>{ c.drive });
        EXPECT_EQ(partitions(), std::vector<int32_t>{ c.partition });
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

// The target page never offers the source: the pair itself, what overlaps it, or
// every partition of a whole source drive.
TEST_F(PartitionSelectPageTest, ForbiddenSourceAndWhatOverlapsItCannotBeChosen)
{
    twoDrives();
    open(true);
    struct Case {
        int32_t fd, fp;
        std::vector<bool> open; // (0,0) (0,1) (1,0) (1,1) (1,2)
    } const cases[] = {
        { -1, -1, { true, true, true, true, true } },
        { 0, 1, { true, false, true, true, true } },
        { 0, -1, { false, false, true, true, true } },
        { 1, 1, { true, true, true, false, false } }, // the extended one holds the logical one
        { 1, 2, { true, true, true, false, false } }, // and the other way round
        { 7, 0, { true, true, true, true, true } },   // a drive that is gone forbids nothing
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

// With Manymove several rows are chosen and reported in row order; unchecking it
// clears them. Without any enabled partition row the page is not ready.
TEST_F(PartitionSelectPageTest, ManymoveSelectsSeveralRowsAndReadiness)
{
    twoDrives();
    open(true);
    clickOn(page->comp()->child(1)->comp()->child(0)); // the Manymove box heads the right column
    clickRow(6, 7);
    clickRow(1, 7);
    EXPECT_EQ(drives(), (std::vector<int32_t>{ 0, 1 }));
    EXPECT_EQ(partitions(), (std::vector<int32_t>{ 0, 2 }));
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
