// Reading master boot records and extended chains into the partition list,
// including tables that no tool would write.

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/Listing.h"
#include "disk/tests/support/TableBuilder.h"

#include <vector>

namespace {

class PartitionTableTest : public DiskTest {
protected:
    Ref<MemoryBlockDev> device(uint32_t blocks, uint32_t blockSize = 512)
    {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(blocks, blockSize);
        return memory;
    }

    Ref<Disk> scsi(Ref<MemoryBlockDev> const& memory) { return Disk::create(memory, str("SCSI000")); }
    Ref<Disk> engine(Ref<MemoryBlockDev> const& memory) { return Disk::createEngineView(memory, str("SCSI000")); }
};

using Listings = std::vector<Listed>;

}

TEST_F(PartitionTableTest, DriveWithoutSignatureIsOneWholeDiskEntry)
{
    Ref<MemoryBlockDev> memory = device(2000);
    Ref<Disk> disk = scsi(memory);
    EXPECT_EQ(listing(disk), (Listings { madeUp(0, 0x31, 0, 2000) }));
    EXPECT_EQ(disk->tableProblems(), DiskTableProblem::noSignature);
    EXPECT_TRUE(disk->partition(0)->isSynthetic());

    EXPECT_EQ(engine(memory)->partitionCount(), 0u);
    disk->readPartitionTable(true);
    EXPECT_EQ(disk->partitionCount(), 0u);
}

TEST_F(PartitionTableTest, SignatureWithoutEntriesIsASuperfloppy)
{
    Ref<MemoryBlockDev> memory = device(2000);
    putTable(*memory, 0, {});
    Ref<Disk> disk = scsi(memory);
    EXPECT_EQ(listing(disk), (Listings { madeUp(0, 0x32, 0, 2000, false) }));
    EXPECT_FALSE(disk->partition(0)->isSynthetic());
    EXPECT_EQ(disk->tableProblems(), 0u);
    EXPECT_EQ(engine(memory)->partitionCount(), 0u);
}

TEST_F(PartitionTableTest, FreeSpaceStartsRightBehindEachPartition)
{
    Ref<MemoryBlockDev> memory = device(2000);
    putTable(*memory, 0, { rawEntry(0x06, 63, 937) });
    EXPECT_EQ(listing(scsi(memory)), (Listings { real(0, 0x06, 63, 937), madeUp(1, 0x30, 1000, 1000) }));
    EXPECT_EQ(listing(engine(memory)), (Listings { real(0, 0x06, 63, 937) }));
}

TEST_F(PartitionTableTest, GapsOfUpTo128SectorsAreNotListed)
{
    struct Case {
        uint32_t secondStart;
        bool gapListed;
    } const cases[] = { { 1000 + 128, false }, { 1000 + 129, true } };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> memory = device(4000);
        putTable(*memory, 0, { rawEntry(0x06, 63, 937), rawEntry(0x83, c.secondStart, 4000 - c.secondStart) });
        Listings expected { real(0, 0x06, 63, 937), real(1, 0x83, c.secondStart, 4000 - c.secondStart) };
        if (c.gapListed)
            expected.push_back(madeUp(2, 0x30, 1000, c.secondStart - 1000));
        EXPECT_EQ(listing(scsi(memory)), expected) << c.secondStart;
    }
}

TEST_F(PartitionTableTest, SpaceInFrontOfTheFirstPartitionCountsFromSector63)
{
    Ref<MemoryBlockDev> memory = device(5000);
    putTable(*memory, 0, { rawEntry(0x83, 2048, 2952) });
    EXPECT_EQ(listing(scsi(memory)), (Listings { real(0, 0x83, 2048, 2952), madeUp(1, 0x30, 63, 2048 - 63) }));
}

TEST_F(PartitionTableTest, OnlyAnExtendedPartitionMakesTheWholeDiskFree)
{
    Ref<MemoryBlockDev> memory = device(5000);
    putTable(*memory, 0, { rawEntry(0x05, 100, 1000) });
    EXPECT_EQ(listing(scsi(memory)), (Listings { real(0, 0x05, 100, 1000), madeUp(1, 0x31, 0, 5000) }));
}

TEST_F(PartitionTableTest, EntriesAreNumberedInTheOrderOfTheirStarts)
{
    Ref<MemoryBlockDev> memory = device(10000);
    putTable(*memory, 0, { rawEntry(0x83, 5000, 5000), rawEntry(0x07, 63, 1000, 0x80), rawEntry(0x0B, 2000, 1000) });
    Ref<Disk> disk = engine(memory);
    EXPECT_EQ(listing(disk),
              (Listings { real(0, 0x07, 63, 1000), real(1, 0x0B, 2000, 1000), real(2, 0x83, 5000, 5000) }));
    EXPECT_EQ(disk->partition(0)->tableSlot(), 1u);
    EXPECT_EQ(disk->partition(1)->tableSlot(), 2u);
    EXPECT_EQ(disk->partition(2)->tableSlot(), 0u);
}

TEST_F(PartitionTableTest, EntriesWithAnInvalidBootIndicatorOrNoTypeAreSkipped)
{
    Ref<MemoryBlockDev> memory = device(10000);
    putTable(*memory, 0,
             { rawEntry(0x83, 63, 1000, 0x01), rawEntry(0x00, 2000, 1000), rawEntry(0x83, 4000, 1000, 0x80) });
    EXPECT_EQ(listing(engine(memory)), (Listings { real(0, 0x83, 4000, 1000) }));
}

TEST_F(PartitionTableTest, LogicalPartitionsCountFromFourAndStartFromTheirTable)
{
    // One extended partition [1000, 9000) with two logical partitions; the link in
    // the first extended boot record counts from the extended partition's start.
    Ref<MemoryBlockDev> memory = device(10000);
    putTable(*memory, 0, { rawEntry(0x0F, 1000, 8000) });
    putTable(*memory, 1000, { rawEntry(0x83, 63, 937), rawEntry(0x05, 2000, 3000) });
    putTable(*memory, 3000, { rawEntry(0x07, 63, 2937) });

    Ref<Disk> disk = engine(memory);
    EXPECT_EQ(listing(disk),
              (Listings { real(0, 0x0F, 1000, 8000), real(4, 0x83, 1063, 937), real(5, 0x07, 3063, 2937) }));
    EXPECT_EQ(disk->tableProblems(), 0u);
    Ref<Partition> second = disk->partition(2);
    EXPECT_EQ(second->tableSector(), 3000u);
    EXPECT_EQ(second->extendedBase(), 1000u);
    EXPECT_TRUE(second->isLogical());
    EXPECT_EQ(disk->lastDataPartition(), 2u);

    // With all entries the link is listed too (and takes a number), with no
    // made-up entries.
    Ref<Disk> app = scsi(memory);
    app->readPartitionTable(true);
    EXPECT_EQ(listing(app),
              (Listings { real(0, 0x0F, 1000, 8000), real(4, 0x83, 1063, 937), real(5, 0x05, 3000, 3000),
                          real(6, 0x07, 3063, 2937) }));
    EXPECT_EQ(app->partition(2)->extendedBase(), 1000u);
    EXPECT_EQ(app->partition(2)->tableSector(), 1000u);
}

TEST_F(PartitionTableTest, EntryReachingBeyondTheDriveIsRefused)
{
    struct Case {
        uint32_t start;
        uint32_t count;
    } const cases[] = { { 2000, 1 }, { 2500, 1 }, { 1500, 501 }, { 100, 0xFFFFFFFF } };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> memory = device(2000);
        putTable(*memory, 0, { rawEntry(0x83, 63, 900), rawEntry(0x06, c.start, c.count) });
        Ref<Disk> disk = engine(memory);
        EXPECT_EQ(listing(disk), (Listings { real(0, 0x83, 63, 900) })) << c.start;
        EXPECT_EQ(disk->tableProblems(), DiskTableProblem::entryPastEnd) << c.start;
    }
}

TEST_F(PartitionTableTest, OverlappingAndEmptyEntriesAreRefused)
{
    Ref<MemoryBlockDev> memory = device(10000);
    putTable(*memory, 0, { rawEntry(0x83, 63, 2000), rawEntry(0x06, 2062, 100), rawEntry(0x07, 5000, 0) });
    Ref<Disk> disk = engine(memory);
    EXPECT_EQ(listing(disk), (Listings { real(0, 0x83, 63, 2000) }));
    EXPECT_EQ(disk->tableProblems(), DiskTableProblem::entryOverlap | DiskTableProblem::entryZeroSize);
}

TEST_F(PartitionTableTest, ProtectiveEntryIsListedAndMarked)
{
    Ref<MemoryBlockDev> memory = device(10000);
    putTable(*memory, 0, { rawEntry(0xEE, 1, 9999) });
    Ref<Disk> disk = engine(memory);
    EXPECT_EQ(listing(disk), (Listings { real(0, 0xEE, 1, 9999) }));
    EXPECT_EQ(disk->tableProblems(), DiskTableProblem::protectiveEntry);
}

TEST_F(PartitionTableTest, ChainThatLoopsIsFollowedOnce)
{
    // The second boot record links back to the first, and the first to itself.
    Ref<MemoryBlockDev> memory = device(10000);
    putTable(*memory, 0, { rawEntry(0x05, 1000, 8000) });
    putTable(*memory, 1000, { rawEntry(0x83, 63, 500), rawEntry(0x05, 1000, 1000), rawEntry(0x05, 0, 8000) });
    putTable(*memory, 2000, { rawEntry(0x83, 63, 500), rawEntry(0x05, 0, 8000) });
    Ref<Disk> disk = engine(memory);
    EXPECT_EQ(listing(disk),
              (Listings { real(0, 0x05, 1000, 8000), real(4, 0x83, 1063, 500), real(5, 0x83, 2063, 500) }));
    EXPECT_EQ(disk->tableProblems(), DiskTableProblem::chainLoop);
}

TEST_F(PartitionTableTest, ChainStopsAfterAHundredLinks)
{
    uint32_t const tables = 150;
    Ref<MemoryBlockDev> memory = device(100 + tables * 100 + 100);
    putTable(*memory, 0, { rawEntry(0x05, 100, tables * 100) });
    for (uint32_t i = 0; i < tables; ++i)
        putTable(*memory, 100 + i * 100, { rawEntry(0x83, 1, 50), rawEntry(0x05, (i + 1) * 100, 100) });
    Ref<Disk> disk = engine(memory);
    // The master boot record's extended entry, then one logical per table read.
    EXPECT_EQ(disk->partitionCount(), 1u + Disk::chainLinkLimit);
    EXPECT_EQ(disk->tableProblems(), DiskTableProblem::chainTooLong);
}

TEST_F(PartitionTableTest, TablesFanningOutAreReadAtMostFourAPass)
{
    // Every table links to four further tables; the passes stay bounded.
    Ref<MemoryBlockDev> memory = device(40000);
    putTable(*memory, 0, { rawEntry(0x05, 100, 39000) });
    for (uint32_t sector = 100; sector < 39000; sector += 100) {
        uint32_t const link = sector - 100 + 200;
        putTable(*memory, sector,
                 { rawEntry(0x05, link, 100), rawEntry(0x05, link + 100, 100), rawEntry(0x05, link + 200, 100),
                   rawEntry(0x05, link + 300, 100) });
    }
    Ref<Disk> disk = engine(memory);
    disk->readPartitionTable(true);
    EXPECT_LE(disk->partitionCount(), 1u + 4u * (Disk::chainLinkLimit + 1));
    EXPECT_NE(disk->tableProblems() & (DiskTableProblem::chainTooLong | DiskTableProblem::chainLoop), 0u);
}

TEST_F(PartitionTableTest, UnreadableTableIsSkipped)
{
    Ref<MemoryBlockDev> memory = device(10000);
    putTable(*memory, 0, { rawEntry(0x83, 63, 900), rawEntry(0x05, 1000, 8000) });
    putTable(*memory, 1000, { rawEntry(0x83, 63, 500) });
    memory->failReadOf(1000);
    Ref<Disk> disk = engine(memory);
    EXPECT_EQ(listing(disk), (Listings { real(0, 0x83, 63, 900), real(1, 0x05, 1000, 8000) }));
    EXPECT_EQ(disk->tableProblems(), DiskTableProblem::unreadableTable);

    memory->failReadOf(0);
    Ref<Disk> blind = scsi(memory);
    EXPECT_EQ(listing(blind), (Listings { madeUp(0, 0x31, 0, 10000) }));
}

TEST_F(PartitionTableTest, LargeBlocksHoldTheTableInTheirFirst512Bytes)
{
    Ref<MemoryBlockDev> memory = device(1000, 4096);
    putTable(*memory, 0, { rawEntry(0x83, 1, 999) });
    EXPECT_EQ(listing(engine(memory)), (Listings { real(0, 0x83, 1, 999) }));
}

TEST_F(PartitionTableTest, LastDataPartitionSkipsExtendedAndUnallocatedEntries)
{
    Ref<MemoryBlockDev> memory = device(10000);
    putTable(*memory, 0, { rawEntry(0x83, 63, 900), rawEntry(0x05, 1000, 3000) });
    Ref<Disk> disk = scsi(memory);
    ASSERT_EQ(disk->partitionCount(), 3u); // data, extended, free space behind
    EXPECT_EQ(disk->lastDataPartition(), 0u);

    Ref<MemoryBlockDev> onlyExtended = device(10000);
    putTable(*onlyExtended, 0, { rawEntry(0x05, 1000, 3000) });
    EXPECT_EQ(engine(onlyExtended)->lastDataPartition(), Disk::noPartition);
}
