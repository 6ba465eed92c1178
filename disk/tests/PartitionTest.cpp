// Partitions: the window onto the drive, type names, the CHS check, CHS packing
// and the boot-sector fixes.

#include "disk/Partition.h"
#include "disk/Disk.h"
#include "disk/PartitionTypes.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "disk/tests/support/TableBuilder.h"
#include "runtime/ByteOrder.h"

#include <cstring>

namespace {

class PartitionModelTest : public DiskTest {
protected:
    // A drive with one partition of the given type over [100, 600) in slot 0
    // (a logical one at 1100 behind an extended entry when logical is set).
    Ref<Disk> driveWith(uint8_t type, char const* name = "SCSI000", bool logical = false)
    {
        m_memory = MemoryBlockDev::create(2000);
        if (logical) {
            putTable(*m_memory, 0, { rawEntry(0x05, 1000, 900) });
            putTable(*m_memory, 1000, { rawEntry(type, 100, 500) });
        } else {
            putTable(*m_memory, 0, { rawEntry(type, 100, 500) });
        }
        return Disk::create(m_memory, str(name));
    }

    Ref<MemoryBlockDev> m_memory;
};

// CHS bytes of a block for heads x sectors, as the table stores them.
void chsBytes(uint32_t block, uint32_t heads, uint32_t sectors, uint8_t out[3])
{
    uint32_t const cylinder = block / (heads * sectors);
    uint32_t const head = block % (heads * sectors) / sectors;
    uint32_t const sector = block % sectors + 1;
    out[0] = uint8_t(head);
    out[1] = uint8_t(sector | ((cylinder >> 8) << 6));
    out[2] = uint8_t(cylinder);
}

}

TEST_F(PartitionModelTest, TransfersStayInsideThePartition)
{
    Ref<Disk> disk = driveWith(0x83);
    Ref<Partition> partition = disk->partition(0);
    EXPECT_EQ(partition->blockCount(), 500u);
    EXPECT_EQ(partition->blockSize(), 512u);
    std::vector<uint8_t> buffer(4 * 512, 0xEE);
    m_memory->clearWrittenBlocks();

    EXPECT_EQ(partition->write(500, 1, buffer.data()), 0u);
    EXPECT_EQ(partition->read(500, 1, buffer.data()), 0u);
    EXPECT_EQ(partition->write(0xFFFFFFFF, 1, buffer.data()), 0u);
    EXPECT_TRUE(m_memory->writtenBlocks().empty());

    EXPECT_EQ(partition->write(498, 4, buffer.data()), 2u);
    EXPECT_EQ(m_memory->writtenBlocks(), (std::vector<uint32_t> { 598, 599 }));
    EXPECT_EQ(m_memory->block(600)[0], 0);

    Ref<PMem> shared = PMem::create(4096, false, 0);
    partition->attach(shared);
    EXPECT_EQ(m_memory->attached(), shared);
    EXPECT_EQ(partition->readShared(499, 3, 0), 1u);
    EXPECT_EQ(shared->address(0)[0], 0xEE);
    EXPECT_EQ(partition->writeShared(0, 1, 0), 1u);
    EXPECT_EQ(m_memory->block(100)[0], 0xEE);
    EXPECT_EQ(partition->spare(), 0u);
    EXPECT_EQ(partition->cacheSize(), 0x1234u);
}

TEST_F(PartitionModelTest, TypeNamesTellKindAndPlace)
{
    struct Case {
        uint8_t type;
        bool logical;
        char const* name;
        char const* engineName;
    } const cases[] = {
        { 0x0B, false, "FAT32 T90", "FAT32" },
        { 0x83, true, "Linux T89", "Linux" },
        { 0x99, false, "T88 99h T90", "99h" },
        { 0x0D, true, "T88 0Dh T89", "0Dh" },
        { 0x35, false, "JFS f\xFCr OS/2, eCS T90", "JFS f\xFCr OS/2, eCS" },
        { 0xFF, false, "T88 FFh T90", "FFh" },
    };
    for (Case const& c : cases) {
        Ref<Disk> disk = driveWith(c.type, "SCSI000", c.logical);
        Ref<Partition> partition = disk->partition(c.logical ? 1 : 0);
        EXPECT_EQ(toStd(partition->typeName()), c.name);
        Ref<Disk> engine = Disk::createEngineView(m_memory, str("SCSI000"));
        EXPECT_EQ(toStd(engine->partition(c.logical ? 1 : 0)->typeName()), c.engineName);
    }
    Ref<Disk> disk = driveWith(0x0F);
    EXPECT_EQ(toStd(disk->partition(0)->typeName()), "Win95 Extended");
    EXPECT_EQ(toStd(disk->partition(1)->typeName()), "T87"); // no data partition: the whole drive is free
}

TEST_F(PartitionModelTest, MadeUpEntriesAreNamedFromTheCatalogue)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(2000);
    putTable(*memory, 0, { rawEntry(0x06, 63, 937) });
    Ref<Disk> disk = Disk::create(memory, str("SCSI000"));
    EXPECT_EQ(toStd(disk->partition(1)->typeName()), "T86");
    putTable(*memory, 0, {});
    putEntry(*memory, 0, 0, RawEntry());
    EXPECT_EQ(toStd(Disk::create(memory, str("SCSI000"))->partition(0)->typeName()), "<SuperFloppy>");
}

TEST_F(PartitionModelTest, PartitionTypeNameLooksUpTheTable)
{
    EXPECT_EQ(toStd(partitionTypeName(0xFF)), "unknown");
    EXPECT_EQ(toStd(partitionTypeName(0x100)), "unknown");
    EXPECT_EQ(toStd(partitionTypeName(0x30)), "T86");
    EXPECT_EQ(toStd(partitionTypeName(0x31)), "T87");
    EXPECT_EQ(toStd(partitionTypeName(0x32)), "<SuperFloppy>");
    EXPECT_EQ(toStd(partitionTypeName(0x69)), "Novell");
    EXPECT_EQ(toStd(partitionTypeName(0xBA)), "Korvane Backup");
    EXPECT_EQ(toStd(partitionTypeName(0xEB)), "BeOS");
}

TEST_F(PartitionModelTest, OverlapNeedsTheSameDriveName)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(2000);
    putTable(*memory, 0, { rawEntry(0x83, 100, 500), rawEntry(0x83, 600, 100) });
    Ref<Disk> a = Disk::create(memory, str("SCSI000"));
    Ref<Disk> sameName = Disk::create(memory, str("SCSI000"));
    Ref<Disk> otherName = Disk::create(memory, str("SCSI010"));
    EXPECT_TRUE(a->partition(0)->overlaps(sameName->partition(0)));
    EXPECT_FALSE(a->partition(0)->overlaps(a->partition(1))); // [100, 600) and [600, 700) only touch
    EXPECT_FALSE(a->partition(0)->overlaps(otherName->partition(0)));
    EXPECT_FALSE(a->partition(0)->overlaps(Ref<Partition>()));
}

TEST_F(PartitionModelTest, ChsFieldsAreCheckedOnIdeDrivesOnly)
{
    // Written for 255 heads by 63 sectors; the IDE drive's own geometry is 16 x 63.
    struct Case {
        char const* what;
        uint8_t start[3];
        uint8_t end[3];
        bool mismatch;
        uint32_t count = 100000;
    };
    uint8_t start255[3], end255[3], endWrong[3];
    chsBytes(2048, 255, 63, start255);
    chsBytes(2048 + 100000 - 1, 255, 63, end255);
    chsBytes(2048 + 100000 - 2, 255, 63, endWrong);
    Case const cases[] = {
        { "as written by the partitioning tool",
          { start255[0], start255[1], start255[2] },
          { end255[0], end255[1], end255[2] },
          false },
        { "end one sector off",
          { start255[0], start255[1], start255[2] },
          { endWrong[0], endWrong[1], endWrong[2] },
          true },
        { "fields not used", { 0xFF, 0xFF, 0xFF }, { 0xFF, 0xFF, 0xFF }, false },
        { "start not used", { 0x0F, 0xFF, 0xFF }, { end255[0], end255[1], end255[2] }, false },
        { "start marked unused", { 0x00, 0xC1, 0xFF }, { end255[0], end255[1], end255[2] }, false },
        { "start wrong", { 1, 2, 3 }, { end255[0], end255[1], end255[2] }, true },
        // End head 3, sector 5, cylinder 2 for 255 heads: only twice or four times
        // the stored cylinder reaches the last sector.
        { "end on twice the cylinder",
          { start255[0], start255[1], start255[2] },
          { 3, 5, 2 },
          false,
          (4 * 255 + 3) * 63 + 4 - 2048 + 1 },
        { "end on four times the cylinder",
          { start255[0], start255[1], start255[2] },
          { 3, 5, 2 },
          false,
          (8 * 255 + 3) * 63 + 4 - 2048 + 1 },
        { "end on three times the cylinder",
          { start255[0], start255[1], start255[2] },
          { 3, 5, 2 },
          true,
          (6 * 255 + 3) * 63 + 4 - 2048 + 1 },
    };
    for (Case const& c : cases) {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(200000);
        RawEntry entry = rawEntry(0x07, 2048, c.count);
        std::memcpy(entry.startChs, c.start, 3);
        std::memcpy(entry.endChs, c.end, 3);
        putTable(*memory, 0, { entry });
        Ref<Partition> ide = Disk::create(memory, str("IDE000"))->partition(0);
        EXPECT_EQ(ide->hasChsMismatch(), c.mismatch) << c.what;
        EXPECT_EQ(toStd(ide->typeName()), std::string(c.mismatch ? "!" : "") + "HPFS/NTFS T90") << c.what;
        EXPECT_FALSE(Disk::create(memory, str("SCSI000"))->partition(0)->hasChsMismatch()) << c.what;
    }
}

TEST_F(PartitionModelTest, UpdateChsPacksStartAndEnd)
{
    Ref<Disk> disk = driveWith(0x83);
    Ref<Partition> partition = disk->partition(0); // [100, 600)
    partition->updateChs(0, 16, 63, 0);
    uint8_t start[3], end[3];
    chsBytes(100, 16, 63, start);
    chsBytes(599, 16, 63, end);
    PartitionEntry entry = partition->entry();
    EXPECT_EQ(std::vector<uint8_t>(entry.bytes + 1, entry.bytes + 4), std::vector<uint8_t>(start, start + 3));
    EXPECT_EQ(std::vector<uint8_t>(entry.bytes + 5, entry.bytes + 8), std::vector<uint8_t>(end, end + 3));

    // The offset moves both; a cylinder beyond 1023 gives FF FF FF.
    partition->updateChs(0, 16, 63, 16 * 63 * 1024 - 100);
    entry = partition->entry();
    EXPECT_EQ(std::vector<uint8_t>(entry.bytes + 1, entry.bytes + 4), (std::vector<uint8_t> { 0xFF, 0xFF, 0xFF }));
    EXPECT_EQ(std::vector<uint8_t>(entry.bytes + 5, entry.bytes + 8), (std::vector<uint8_t> { 0xFF, 0xFF, 0xFF }));

    partition->updateChs(0, 255, 63, 0);
    PartitionEntry before = partition->entry();
    partition->updateChs(0, 0, 63, 0);
    partition->updateChs(0, 255, 0, 0);
    EXPECT_EQ(std::memcmp(before.bytes, partition->entry().bytes, 16), 0);
}

namespace {

// A FAT16 or NTFS boot sector with wrong hidden and total fields.
void putBootSector(uint8_t* sector, bool ntfs)
{
    std::memset(sector, 0, 512);
    sector[0] = 0xEB;
    sector[1] = 0x3C;
    sector[2] = 0x90;
    std::memcpy(sector + 3, ntfs ? "NTFS    " : "MSDOS5.0", 8);
    sector[11] = 0x00;
    sector[12] = 0x02;
    sector[13] = 4;
    sector[14] = 1;
    sector[16] = 2;
    sector[21] = 0xF8;
    ByteOrder::writeLe32(sector + 28, 7);
    ByteOrder::writeLe32(sector + 32, ntfs ? 0 : 9);
    sector[19] = ntfs ? 0 : 9;
    ByteOrder::writeLe32(sector + 217, 0x003A820F);
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

}

TEST_F(PartitionModelTest, BootRecordFixWritesOnlyFieldsItKnows)
{
    Ref<Disk> disk = driveWith(0x06); // [100, 600)
    Ref<Partition> partition = disk->partition(0);

    putBootSector(m_memory->block(100), false);
    EXPECT_TRUE(partition->fixBootRecord(0, 0, false));
    uint8_t const* fat = m_memory->block(100);
    EXPECT_EQ(ByteOrder::readLe32(fat + 28), 100u);
    EXPECT_EQ(ByteOrder::readLe32(fat + 32), 500u);
    EXPECT_EQ(fat[19] | (fat[20] << 8), 500);
    EXPECT_EQ(ByteOrder::readLe32(fat + 217), 0x003A820Fu);
    EXPECT_TRUE(partition->fixBootRecord(0, 0, true));
    EXPECT_EQ(ByteOrder::readLe32(fat + 217), 0x90909090u);

    putBootSector(m_memory->block(100), false);
    EXPECT_TRUE(partition->fixHiddenSectors(0, 0, true));
    EXPECT_EQ(ByteOrder::readLe32(fat + 28), 100u);
    EXPECT_EQ(ByteOrder::readLe32(fat + 32), 9u);
    EXPECT_EQ(ByteOrder::readLe32(fat + 217), 0x90909090u);

    // NTFS keeps its reserved total fields at 0.
    putBootSector(m_memory->block(100), true);
    EXPECT_TRUE(partition->fixBootRecord(0, 0, false));
    EXPECT_EQ(ByteOrder::readLe32(fat + 28), 100u);
    EXPECT_EQ(ByteOrder::readLe32(fat + 32), 0u);
    EXPECT_EQ(fat[19], 0);

    // Anything else is left alone.
    std::memset(m_memory->block(100), 0x11, 512);
    m_memory->clearWrittenBlocks();
    EXPECT_FALSE(partition->fixBootRecord(0, 0, true));
    EXPECT_FALSE(partition->fixHiddenSectors(0, 0, true));
    EXPECT_TRUE(m_memory->writtenBlocks().empty());
}

TEST_F(PartitionModelTest, LargePartitionGetsNoSixteenBitTotal)
{
    Ref<MemoryBlockDev> memory = MemoryBlockDev::create(0x20000);
    putTable(*memory, 0, { rawEntry(0x0B, 2048, 0x10000) });
    putBootSector(memory->block(2048), false);
    EXPECT_TRUE(Disk::create(memory, str("SCSI000"))->partition(0)->fixBootRecord(0, 0, false));
    EXPECT_EQ(ByteOrder::readLe32(memory->block(2048) + 32), 0x10000u);
    EXPECT_EQ(memory->block(2048)[19] | (memory->block(2048)[20] << 8), 0);
}

TEST_F(PartitionModelTest, KindTests)
{
    Ref<Disk> disk = driveWith(0x83, "SCSI000", true);
    Ref<Partition> extended = disk->partition(0);
    Ref<Partition> logical = disk->partition(1);
    EXPECT_TRUE(extended->isExtended());
    EXPECT_FALSE(extended->isPrimary());
    EXPECT_FALSE(extended->isLogical());
    EXPECT_TRUE(logical->isLogical());
    EXPECT_FALSE(logical->isPrimary());
    EXPECT_EQ(logical->driveBusType(), DiskBus::scsi);
    EXPECT_TRUE(logical->driveName()->equals("SCSI000"));
    EXPECT_FALSE(logical->isVirtual());
    EXPECT_FALSE(logical->isUnallocated());
    Ref<Partition> free = disk->partition(2);
    EXPECT_TRUE(free->isVirtual());
    EXPECT_TRUE(free->isUnallocated());
    EXPECT_TRUE(free->isSynthetic());
}
