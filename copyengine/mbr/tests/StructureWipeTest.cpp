// Wiping a drive's structures: what each kind of volume loses, what stays, and
// what blkid and sfdisk still find afterwards.

#include "copyengine/Log.h"
#include "copyengine/mbr/MbrHelper.h"
#include "copyengine/mbr/tests/support/MbrTestSupport.h"
#include "disk/Partition.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

using namespace mbrtest;

namespace {

class StructureWipeTest : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        setTick(1);
    }

    bool isZero(std::string const& image, uint64_t block, uint64_t count = 1)
    {
        std::vector<uint8_t> const bytes = bytesAt(image, block * 512, size_t(count) * 512);
        for (uint8_t b : bytes) {
            if (b)
                return false;
        }
        return true;
    }

    std::string blkidType(std::string const& image, uint64_t start, uint64_t count)
    {
        std::string const file = m_dir.path("part.img");
        makeImage(file, count);
        copySectors(image, start, file, 0, count);
        return runCommand("blkid -p -s TYPE -o value " + quoted(file) + " 2>/dev/null");
    }

    ScratchDir m_dir;
};

}

TEST_F(StructureWipeTest, EveryPartitionLosesItsBootStructuresAndTheDriveItsTable)
{
    std::string const image = m_dir.path("drive.img");
    ASSERT_TRUE(buildDrive(m_dir, image, 140000,
                           "label: dos\nunit: sectors\nstart=2048, size=8192, type=6\nstart=10240, size=81920, type=b\n"
                           "start=92160, size=40000, type=5\nstart=94208, size=16384, type=7\n"
                           "start=112640, size=10000, type=83\n",
                           { { Fs::fat16, 2048, 8192, 2048, 255, 63 },
                             { Fs::fat32, 10240, 81920, 10240, 255, 63 },
                             { Fs::ntfs, 94208, 16384, 94208, 255, 63 } }));
    // Content of no known kind in the last logical partition.
    putBytes(image, 112640ull * 512, std::vector<uint8_t>(300 * 512, 0xC3));
    ASSERT_EQ(blkidType(image, 10240, 81920), "vfat\n");
    ASSERT_EQ(blkidType(image, 94208, 16384), "ntfs\n");

    MbrHelper::annihilateDiskStructures(ImageFileBlockDev::open(image));

    EXPECT_TRUE(isZero(image, 0));
    EXPECT_EQ(runCommand("sfdisk --json " + quoted(image) + " 2>/dev/null"), "");
    // FAT16: its boot sector; the FAT stays.
    EXPECT_TRUE(isZero(image, 2048));
    EXPECT_FALSE(isZero(image, 2049));
    // FAT32: its boot sector and backup; the FATs stay.
    EXPECT_TRUE(isZero(image, 10240));
    EXPECT_TRUE(isZero(image, 10240 + 6));
    EXPECT_FALSE(isZero(image, 10240 + 32));
    // NTFS: its boot sector and the backup after the volume.
    EXPECT_TRUE(isZero(image, 94208));
    EXPECT_TRUE(isZero(image, 94208 + 16383));
    EXPECT_NE(FakeKernel::start().debugText().find("INFO] (uword)fs->getTotalBlocks(): 3FFF"), std::string::npos);
    // Unknown content: its first 256 blocks.
    EXPECT_TRUE(isZero(image, 112640, 256));
    EXPECT_EQ(bytesAt(image, (112640ull + 256) * 512, 1)[0], 0xC3);
    for (auto [start, count] : { std::pair<uint64_t, uint64_t> { 2048, 8192 }, { 10240, 81920 }, { 94208, 16384 } })
        EXPECT_EQ(blkidType(image, start, count), "") << start;
}

TEST_F(StructureWipeTest, AProtectiveEntryTakesBothEndsOfTheDrive)
{
    std::string const image = m_dir.path("gpt.img");
    ASSERT_TRUE(buildDrive(m_dir, image, 40960, "label: gpt\nunit: sectors\nstart=2048, size=8192, type=L\n",
                           { { Fs::fat16, 2048, 8192, 2048, 255, 63 } }));
    ASSERT_FALSE(isZero(image, 40960 - 1));
    MbrHelper::annihilateDiskStructures(ImageFileBlockDev::open(image));
    EXPECT_TRUE(isZero(image, 0, 34));
    EXPECT_TRUE(isZero(image, 40960 - 34, 34));
    EXPECT_EQ(runCommand("sfdisk --json " + quoted(image) + " 2>/dev/null"), "");
}

TEST_F(StructureWipeTest, ADriveWithoutATableIsWipedAsOneVolume)
{
    std::string const image = m_dir.path("floppy.img");
    ASSERT_TRUE(formatVolume(image, { Fs::fat32, 0, 81920, 0, 255, 63 }));
    MbrHelper::annihilateDiskStructures(ImageFileBlockDev::open(image));
    EXPECT_TRUE(isZero(image, 0));
    EXPECT_TRUE(isZero(image, 6));
    EXPECT_FALSE(isZero(image, 32));
    EXPECT_EQ(runCommand("blkid -p -s TYPE -o value " + quoted(image) + " 2>/dev/null"), "");
}

TEST_F(StructureWipeTest, APartitionHandedOverAloneKeepsTheDriveAndItsNeighbours)
{
    std::string const image = m_dir.path("drive.img");
    ASSERT_TRUE(buildDrive(m_dir, image, 20480,
                           "label: dos\nunit: sectors\nstart=2048, size=8192, type=6\nstart=10240, size=8192, type=6\n",
                           { { Fs::fat16, 2048, 8192, 2048, 255, 63 }, { Fs::fat16, 10240, 8192, 10240, 255, 63 } }));
    std::vector<uint8_t> const mbr = bytesAt(image, 0, 512);
    Ref<Disk> disk = Disk::createEngineView(ImageFileBlockDev::open(image), str("SCSI0"));
    ASSERT_EQ(disk->partitionCount(), 2u);
    MbrHelper::annihilateDiskStructures(disk->partition(0));
    EXPECT_TRUE(isZero(image, 2048));
    EXPECT_FALSE(isZero(image, 2049));
    EXPECT_EQ(bytesAt(image, 0, 512), mbr);
    EXPECT_EQ(blkidType(image, 10240, 8192), "vfat\n");
}

TEST_F(StructureWipeTest, RefusedWritesAreLoggedAndChangeNothing)
{
    std::string const image = m_dir.path("drive.img");
    ASSERT_TRUE(buildDrive(m_dir, image, 20480, "label: dos\nunit: sectors\nstart=2048, size=8192, type=6\n",
                           { { Fs::fat16, 2048, 8192, 2048, 255, 63 } }));
    std::vector<uint8_t> const before = bytesAt(image, 0, 20480 * 512);
    Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
    device->setReadOnly(true);
    MbrHelper::annihilateDiskStructures(device);
    EXPECT_TRUE(bytesAt(image, 0, 20480 * 512) == before);
    EXPECT_NE(FakeKernel::start().debugText().find("ERROR] Couldn't wipe blocks at 0"), std::string::npos);
    MbrHelper::annihilateDiskStructures(Ref<BlockDev>());
}
