// Rewriting tables: what is written, and what is refused without a write. The
// partitioning tool checks the rewrites of real fixtures in SfdiskOracleTest.

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/Listing.h"
#include "disk/tests/support/TableBuilder.h"
#include "runtime/ByteOrder.h"

#include <cstring>

namespace {

using Listings = std::vector<Listed>;

// Checks which bytes a Disk writes into partition tables when it resizes, adds or fits partitions
// or stores a geometry. Each test builds its tables in a memory device, creates a Disk over it and
// then calls the rewriting method. Most refusals are checked by clearing the device's record of
// written blocks first and expecting it to stay empty. Accepted changes are read back from the raw
// sectors through storedStart and storedCount, so they do not depend on how Disk itself reads a
// table.
class PartitionRewriteTest : public DiskTest {
protected:
    Ref<Disk> ide(Ref<MemoryBlockDev> const& memory) { return Disk::create(memory, str("IDE000")); }
};

// The table begins at byte 0x1BE of its sector and holds four entries of 16 bytes, so slot must be
// 0 to 3. The sector count is the little-endian word at byte 12 of an entry.
uint32_t storedCount(MemoryBlockDev& memory, uint32_t sector, uint32_t slot)
{
    return ByteOrder::readLe32(memory.block(sector) + 0x1BE + 16 * slot + 12);
}

// The start is stored at byte 8 and is returned as it stands in the table. For a logical partition
// it is relative, not a sector of the drive.
uint32_t storedStart(MemoryBlockDev& memory, uint32_t sector, uint32_t slot)
{
    return ByteOrder::readLe32(memory.block(sector) + 0x1BE + 16 * slot + 8);
}

}

TEST_F(PartitionRewriteTest, TablesWithProblemsAreNeverRewritten)
{
    struct Case {
        char const* what;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*build)(MemoryBlockDev&);
    } const cases[] = {
        { "no signature", [](MemoryBlockDev&) {} },
        { "protective entry", [](MemoryBlockDev& m) { putTable(m, 0, { rawEntry(0xEE, 1, 9999) }); } },
        { "overlap",
          [](MemoryBlockDev& m) {
              // The first entry covers [63, 2063) and the second starts at 1000.
              putTable(m, 0, { rawEntry(0x83, 63, 2000), rawEntry(0x83, 1000, 2000) });
          } },
        { "zero size",
          [](MemoryBlockDev& m) {
              putTable(m, 0, { rawEntry(0x83, 63, 2000), rawEntry(0x83, 3000, 0) });
          } },
        { "past the end",
          [](MemoryBlockDev& m) {
              // 3000 + 9000 is 12000, beyond the 10000 blocks of the device.
              putTable(m, 0, { rawEntry(0x83, 63, 2000), rawEntry(0x83, 3000, 9000) });
          } },
        { "looping chain",
          [](MemoryBlockDev& m) {
              // Links count from the extended partition at 1000. The table at 1000 links to 1000 +
              // 1000 = 2000, and the one there links to 1000 + 0, back to the first.
              putTable(m, 0, { rawEntry(0x83, 63, 900), rawEntry(0x05, 1000, 5000) });
              putTable(m, 1000, { rawEntry(0x83, 63, 500), rawEntry(0x05, 1000, 1000) });
              putTable(m, 2000, { rawEntry(0x83, 63, 500), rawEntry(0x05, 0, 1000) });
          } },
    };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(10000);
        c.build(*memory);
        Ref<Disk> disk = ide(memory);
        EXPECT_NE(disk->tableProblems(), 0u) << c.what;
        // Building the tables and creating the drive come before this, so the check at the end of
        // the loop covers the rewriting calls alone.
        memory->clearWrittenBlocks();
        EXPECT_FALSE(disk->writeGeometry(0, 16, 63)) << c.what;
        EXPECT_FALSE(disk->resizePartition(0, 9000)) << c.what;
        EXPECT_FALSE(disk->addPartition(0)) << c.what;
        EXPECT_FALSE(disk->addPartition(1)) << c.what;
        EXPECT_FALSE(disk->addPartition(2)) << c.what;
        EXPECT_FALSE(disk->fitPartitions(false, 10000)) << c.what;
        EXPECT_FALSE(disk->fitPartitions(true, 10000)) << c.what;
        EXPECT_TRUE(memory->writtenBlocks().empty()) << c.what;
    }
}

TEST_F(PartitionRewriteTest, WriteGeometryRewritesOnlyTheMasterBootRecord)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(200000);
    putTable(*memory, 0, { rawEntry(0x83, 63, 1000), rawEntry(0x05, 2000, 100000) });
    putTable(*memory, 2000, { rawEntry(0x07, 63, 50000) });
    Ref<Disk> disk = ide(memory);
    memory->clearWrittenBlocks();
    // Zero heads or zero sectors cannot be used to convert a sector to CHS, so both are refused
    // before anything is written.
    EXPECT_FALSE(disk->writeGeometry(0, 0, 63));
    EXPECT_FALSE(disk->writeGeometry(0, 16, 0));
    EXPECT_TRUE(memory->writtenBlocks().empty());

    EXPECT_TRUE(disk->writeGeometry(0, 16, 63));
    // Sector 0 is written once for each of its two used entries. The table at 2000 holds an entry
    // too but is not touched.
    EXPECT_EQ(memory->writtenBlocks(), (std::vector<uint32_t> { 0, 0 }));
    // Extended partition [2000, 102000): start c=1 h=15 s=48, end beyond 1023 cylinders? no: 101999 / 1008 = 101.
    uint8_t const* extended = memory->block(0) + 0x1BE + 16;
    EXPECT_EQ(std::vector<uint8_t>(extended + 1, extended + 4), (std::vector<uint8_t> { 15, 48, 1 }));
    // The last sector of the partition, 2000 + 100000 - 1. With 1008 sectors to a cylinder it is
    // cylinder 101, head 3, sector 3.
    uint32_t const last = 101999;
    EXPECT_EQ(std::vector<uint8_t>(extended + 5, extended + 8),
              (std::vector<uint8_t> { uint8_t(last % 1008 / 63), uint8_t(last % 63 + 1), uint8_t(last / 1008) }));
    // Beyond cylinder 1023 all is FF.
    EXPECT_TRUE(disk->writeGeometry(0, 2, 32));
    // With 2 heads and 32 sectors a cylinder has 64 sectors, so the start is still in reach at
    // cylinder 31. The end falls at 101999 / 64 = 1593, past the limit of 1023.
    uint32_t const cylinder = 2000 / 64;
    EXPECT_EQ(extended[3], cylinder & 0xFF);
    EXPECT_EQ(std::vector<uint8_t>(extended + 5, extended + 8), (std::vector<uint8_t> { 0xFF, 0xFF, 0xFF }));
}

TEST_F(PartitionRewriteTest, MadeUpEntriesAreNeverWritten)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(10000);
    putTable(*memory, 0, { rawEntry(0x83, 2048, 1000) });
    Ref<Disk> disk = ide(memory);
    ASSERT_EQ(disk->partitionCount(), 3u); // the partition and free space in front and behind
    memory->clearWrittenBlocks();
    // Indexes 1 and 2 are the free areas, which have no slot in a table, and index 7 does not
    // exist.
    EXPECT_FALSE(disk->resizePartition(1, 9000));
    EXPECT_FALSE(disk->resizePartition(2, 9000));
    EXPECT_FALSE(disk->resizePartition(7, 9000));
    EXPECT_TRUE(disk->writeGeometry(0, 16, 63));
    // One write for the one real entry; the two free areas cause none.
    EXPECT_EQ(memory->writtenBlocks(), (std::vector<uint32_t> { 0 }));
}

TEST_F(PartitionRewriteTest, ResizeKeepsEntriesApartAndInsideTheDrive)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(10000);
    putTable(*memory, 0, { rawEntry(0x83, 100, 900), rawEntry(0x83, 2000, 1000) });
    Ref<Disk> disk = ide(memory);
    memory->clearWrittenBlocks();
    EXPECT_FALSE(disk->resizePartition(0, 2001)); // would meet the next one
    EXPECT_FALSE(disk->resizePartition(1, 10001)); // past the drive
    EXPECT_FALSE(disk->resizePartition(1, 2000)); // would end before it starts
    EXPECT_FALSE(disk->resizePartition(1, 1000)); // starts behind the new end
    EXPECT_TRUE(memory->writtenBlocks().empty());

    // Growing to newEnd ends there; shrinking ends one sector before it.
    EXPECT_TRUE(disk->resizePartition(0, 2000));
    // The new end equals the start of the next partition, which is allowed since the end is
    // exclusive: 2000 - 100 = 1900.
    EXPECT_EQ(storedCount(*memory, 0, 0), 1900u);
    EXPECT_TRUE(disk->resizePartition(1, 2500));
    // Shrinking from 3000 to 2500 gives 2500 - 2000 - 1 = 499.
    EXPECT_EQ(storedCount(*memory, 0, 1), 499u);
    // The partition object must follow the table, in its entry as well as its block count, without
    // a new read by the caller.
    EXPECT_EQ(disk->partition(1)->entry().count(), 499u);
    EXPECT_EQ(disk->partition(1)->blockCount(), 499u);
    EXPECT_EQ(listing(disk)[1], real(1, 0x83, 2000, 499));
}

TEST_F(PartitionRewriteTest, ResizedEndChsUsesTheDriveGeometry)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(3000000);
    // Gives the IDE drive 16 heads and 63 sectors, from which the end CHS is worked out.
    memory->setIdentify(2000, 16, 63);
    putTable(*memory, 0, { rawEntry(0x83, 63, 1000) });
    Ref<Disk> disk = ide(memory);
    EXPECT_TRUE(disk->resizePartition(0, 63 + 20000));
    uint8_t const* entry = memory->block(0) + 0x1BE;
    // Sector 20062 is cylinder 19, head 14, sector 29, with 1008 sectors to a cylinder.
    uint32_t const last = 63 + 20000 - 1;
    EXPECT_EQ(std::vector<uint8_t>(entry + 5, entry + 8),
              (std::vector<uint8_t> { uint8_t(last % 1008 / 63), uint8_t(last % 63 + 1), uint8_t(last / 1008) }));
    // Beyond cylinder 1023: the last head and sector of cylinder 1023.
    EXPECT_TRUE(disk->resizePartition(0, 2000000));
    // The sector byte carries the top two bits of the cylinder in its own top bits. Cylinder 1023
    // is 0x3FF, hence 0xC0 here and 0xFF in the last byte. writeGeometry differs and fills all
    // three bytes with FF.
    EXPECT_EQ(std::vector<uint8_t>(entry + 5, entry + 8), (std::vector<uint8_t> { 15, 63 | 0xC0, 0xFF }));

    // Without a geometry the end CHS stays as it was.
    Ref<Disk> scsi = Disk::create(memory, str("SCSI000"));
    EXPECT_TRUE(scsi->resizePartition(0, 100000));
    // The new drive finds the partition ending at 2000000, so 100000 is a shrink and ends one
    // sector earlier.
    EXPECT_EQ(storedCount(*memory, 0, 0), 100000u - 63u - 1u);
    EXPECT_EQ(std::vector<uint8_t>(entry + 5, entry + 8), (std::vector<uint8_t> { 15, 63 | 0xC0, 0xFF }));
}

TEST_F(PartitionRewriteTest, ResizingALogicalPartitionStoresItsStartRelativeToItsTable)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(10000);
    putTable(*memory, 0, { rawEntry(0x05, 1000, 8000) });
    // The logical partition counts from its own table, 1000 + 63 = 1063. The link counts from the
    // extended partition, 1000 + 1000 = 2000.
    putTable(*memory, 1000, { rawEntry(0x83, 63, 937), rawEntry(0x05, 1000, 2000) });
    putTable(*memory, 2000, { rawEntry(0x07, 63, 1000) });
    Ref<Disk> disk = ide(memory);
    // The indexes passed to resizePartition below are positions in this listing, in which the
    // extended partition and the link have places of their own.
    disk->readPartitionTable(true);
    ASSERT_EQ(listing(disk),
              (Listings { real(0, 0x05, 1000, 8000), real(4, 0x83, 1063, 937), real(5, 0x05, 2000, 2000),
                          real(6, 0x07, 2063, 1000) }));
    // The link covers [2000, 4000), so its logical partition cannot reach 5000 until the link
    // itself has grown.
    EXPECT_FALSE(disk->resizePartition(3, 5000)); // would leave the link's area
    EXPECT_TRUE(disk->resizePartition(2, 9000)); // the link: counted from the extended partition
    EXPECT_EQ(storedStart(*memory, 1000, 1), 1000u);
    // 9000 - 2000 = 7000. Only the count changes; the stored start stays relative to the extended
    // partition.
    EXPECT_EQ(storedCount(*memory, 1000, 1), 7000u);
    EXPECT_FALSE(disk->resizePartition(3, 9001)); // would leave the extended partition
    EXPECT_TRUE(disk->resizePartition(3, 9000));
    EXPECT_EQ(storedStart(*memory, 2000, 0), 63u);
    // The same end of 9000 is now allowed because the link was enlarged first. The count is 9000 -
    // 2063 = 6937.
    EXPECT_EQ(storedCount(*memory, 2000, 0), 6937u);
    // An extended partition may not shrink away from what it holds.
    EXPECT_FALSE(disk->resizePartition(0, 5000));
}

TEST_F(PartitionRewriteTest, FitPartitionsWritesNothingUnlessEveryStepIsSound)
{
    // The logical partition ends at 8000, its extended partition at 9000: moving
    // all to 8500 would shrink the extended partition to 8499 and grow the
    // logical one to 8500, outside it.
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(10000);
    putTable(*memory, 0, { rawEntry(0x05, 1000, 8000) });
    putTable(*memory, 1000, { rawEntry(0x83, 63, 6937) });
    Ref<Disk> disk = ide(memory);
    memory->clearWrittenBlocks();
    EXPECT_FALSE(disk->fitPartitions(false, 8500));
    EXPECT_TRUE(memory->writtenBlocks().empty());
    // Here both partitions grow. The extended one becomes [1000, 9500), and the logical one at
    // 1063 can then end at 9500 as well.
    EXPECT_TRUE(disk->fitPartitions(false, 9500));
    EXPECT_EQ(storedCount(*memory, 0, 0), 8500u);
    EXPECT_EQ(storedCount(*memory, 1000, 0), 9500u - 1063u);
}

TEST_F(PartitionRewriteTest, AddPartitionNeedsAFreeSlotAndAnUnusedTable)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(10000);
    putTable(*memory, 0,
             { rawEntry(0x83, 63, 100), rawEntry(0x83, 200, 100), rawEntry(0x83, 400, 100), rawEntry(0x83, 600, 100) });
    Ref<Disk> disk = ide(memory);
    memory->clearWrittenBlocks();
    // All four slots of the table are in use, so there is no place for another primary partition,
    // although most of the drive is free.
    EXPECT_FALSE(disk->addPartition(0));
    EXPECT_FALSE(disk->fitPartitions(true, 10000));
    EXPECT_TRUE(memory->writtenBlocks().empty());

    // A new boot record never replaces one that holds entries.
    Ref<MemoryBlockDev> chained = MemoryBlockDev::create(10000);
    putTable(*chained, 0, { rawEntry(0x05, 1000, 8999) });
    putTable(*chained, 1000, { rawEntry(0x83, 1, 10) });
    Ref<Disk> drive = ide(chained);
    chained->clearWrittenBlocks();
    // The extended partition's first sector already holds a table with an entry. Writing a fresh
    // boot record there would lose that logical partition.
    EXPECT_FALSE(drive->addPartition(1));
    EXPECT_TRUE(chained->writtenBlocks().empty());
}

TEST_F(PartitionRewriteTest, AddPartitionPutsAPrimaryBehindTheLastPartition)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(10000);
    putTable(*memory, 0, { rawEntry(0x83, 63, 1000) });
    Ref<Disk> disk = ide(memory);
    EXPECT_TRUE(disk->addPartition(0));
    EXPECT_EQ(memory->block(0)[0x1BE + 16 + 4], 0x0E);
    // The new partition starts right where the old one ends, 63 + 1000. Its count of 8936 makes it
    // end at 9999, one sector short of the drive.
    EXPECT_EQ(storedStart(*memory, 0, 1), 1063u);
    EXPECT_EQ(storedCount(*memory, 0, 1), 10000u - 1063u - 1u);
    // The drive's own list must show the new partition without being read again, in second place
    // and with the index of its slot.
    Ref<Partition> added = disk->partition(1);
    EXPECT_EQ(added->index(), 1u);
    EXPECT_TRUE(added->isPrimary());
}
