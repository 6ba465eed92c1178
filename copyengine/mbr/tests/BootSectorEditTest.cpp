// Boot sector changes and their backups, on volumes made by mkfs.fat and mkntfs.

#include "disk/bootsector/BootSectorEdit.h"
#include "copyengine/mbr/tests/support/MbrTestSupport.h"
#include "copyengine/sectorcopy/tests/support/FaultyBlockDev.h"

#include <gtest/gtest.h>

using namespace mbrtest;

namespace {

class BootSectorEditTest : public DiskTest {
protected:
    std::string volume(Fs fs, uint32_t size)
    {
        std::string const image = m_dir.path(std::string(fsName(fs)) + ".img");
        std::string messages;
        EXPECT_TRUE(formatVolume(image, { fs, 0, size, 63, 255, 63 }, &messages)) << messages;
        return image;
    }

    ScratchDir m_dir;
};

}

TEST_F(BootSectorEditTest, BackupsAreFoundWhereTheVolumeKeepsThem)
{
    struct Case {
        Fs fs;
        uint32_t size;
        uint32_t backup;
    } const cases[] = {
        { Fs::fat12, 4000, BootSectorEdit::noBlock },
        { Fs::fat16, 20000, BootSectorEdit::noBlock },
        { Fs::fat32, 81920, 6 },
        { Fs::ntfs, 16384, 16383 },
    };
    for (Case const& c : cases) {
        Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(volume(c.fs, c.size));
        BootSectorEdit edit(device);
        ASSERT_TRUE(edit.read()) << fsName(c.fs);
        EXPECT_EQ(edit.backupBlock(), c.backup) << fsName(c.fs);
        EXPECT_TRUE(BootSectorEdit::holdsVolume(edit.bytes(), 512)) << fsName(c.fs);
        // Every volume fills its device (NTFS with the backup in the last sector).
        EXPECT_EQ(BootSectorEdit::volumeBlocks(edit.bytes(), 512), c.size) << fsName(c.fs);
    }
    // An NTFS volume whose last sector lies beyond the device has no backup to update.
    std::string const image = volume(Fs::ntfs, 16384);
    runCommand("truncate -s " + std::to_string(16383 * 512) + " " + quoted(image));
    BootSectorEdit edit(ImageFileBlockDev::open(image));
    ASSERT_TRUE(edit.read());
    EXPECT_EQ(edit.backupBlock(), BootSectorEdit::noBlock);
}

TEST_F(BootSectorEditTest, AChangeReachesTheBackupWhereItHeldTheSameBytes)
{
    for (Fs fs : { Fs::fat32, Fs::ntfs }) {
        std::string const image = volume(fs, fs == Fs::fat32 ? 81920 : 16384);
        uint64_t const backup = fs == Fs::fat32 ? 6 * 512 : 16383ull * 512;
        // The backup holds other heads than the boot sector: that field stays its own.
        putBytes(image, backup + 26, le16(240));
        BootSectorEdit edit(ImageFileBlockDev::open(image));
        ASSERT_TRUE(edit.read());
        edit.setLe32(28, 0x1000);
        edit.setLe16(26, 16);
        ASSERT_TRUE(edit.write()) << fsName(fs);
        EXPECT_EQ(bytesAt(image, 28, 4), le32(0x1000)) << fsName(fs);
        EXPECT_EQ(bytesAt(image, 26, 2), le16(16)) << fsName(fs);
        EXPECT_EQ(bytesAt(image, backup + 28, 4), le32(0x1000)) << fsName(fs);
        EXPECT_EQ(bytesAt(image, backup + 26, 2), le16(240)) << fsName(fs);
    }
    std::string const fat = m_dir.path("FAT32.img");
    putBytes(fat, 6 * 512 + 26, le16(16));
    FsckResult const check = fsckFat(fat);
    EXPECT_TRUE(check.clean()) << check.output;
}

TEST_F(BootSectorEditTest, ABackupThatIsNoCopyIsLeftAlone)
{
    std::string const image = volume(Fs::fat32, 81920);
    putBytes(image, 6 * 512, std::vector<uint8_t>(512, 0));
    BootSectorEdit edit(ImageFileBlockDev::open(image));
    ASSERT_TRUE(edit.read());
    edit.setLe32(28, 0x1000);
    EXPECT_TRUE(edit.write());
    EXPECT_EQ(bytesAt(image, 6 * 512, 512), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(bytesAt(image, 28, 4), le32(0x1000));
}

TEST_F(BootSectorEditTest, AFailedWriteOfEitherSectorFailsTheEdit)
{
    for (uint32_t failing : { 0u, 6u }) {
        std::string const image = volume(Fs::fat32, 81920);
        Ref<FaultyBlockDev> device = FaultyBlockDev::create(ImageFileBlockDev::open(image));
        device->failWrites(failing, 1);
        BootSectorEdit edit(device);
        ASSERT_TRUE(edit.read());
        edit.setLe32(28, 0x1000);
        EXPECT_FALSE(edit.write()) << failing;
    }
}

TEST_F(BootSectorEditTest, ChangesMadeByOtherCodeAreCarriedIntoTheBackup)
{
    std::string const image = volume(Fs::ntfs, 16384);
    Ref<ImageFileBlockDev> device = ImageFileBlockDev::open(image);
    BootSectorEdit edit(device);
    ASSERT_TRUE(edit.read());
    std::vector<uint8_t> const serial = { 1, 2, 3, 4, 5, 6, 7, 8 };
    putBytes(image, 0x48, serial);
    EXPECT_TRUE(edit.mirrorLaterChanges());
    EXPECT_EQ(bytesAt(image, 16383ull * 512 + 0x48, 8), serial);
    EXPECT_NE(fileInfo(image).find("serial number 0807060504030201"), std::string::npos) << fileInfo(image);
}

// A volume grown into a partition a cluster or more larger keeps a copy of its
// boot sector in the partition's last block too, where the tools look: both
// copies are kept in step, and the volume's own sectors stay as they are.
TEST_F(BootSectorEditTest, AGrownNtfsVolumeKeepsBothBackupsInStep)
{
    std::string const image = volume(Fs::ntfs, 16384);
    constexpr uint64_t lastBlock = 16383 + 16;
    runCommand("truncate -s " + std::to_string((lastBlock + 1) * 512) + " " + quoted(image));
    putBytes(image, lastBlock * 512, bytesAt(image, 0, 512));
    std::vector<uint8_t> const inside = bytesAt(image, 0, 16383ull * 512);
    BootSectorEdit edit(ImageFileBlockDev::open(image));
    ASSERT_TRUE(edit.read());
    std::vector<uint8_t> const serial = { 1, 2, 3, 4, 5, 6, 7, 8 };
    putBytes(image, 0x48, serial);
    EXPECT_TRUE(edit.mirrorLaterChanges());
    for (uint64_t backup : { uint64_t(16383), lastBlock })
        EXPECT_EQ(bytesAt(image, backup * 512, 512), bytesAt(image, 0, 512)) << backup;
    std::vector<uint8_t> after = bytesAt(image, 0, 16383ull * 512);
    std::copy(inside.begin() + 0x48, inside.begin() + 0x50, after.begin() + 0x48);
    EXPECT_TRUE(after == inside) << "a sector of the volume changed";
}

TEST_F(BootSectorEditTest, ATableSectorHoldsNoVolume)
{
    std::string const image = m_dir.path("drive.img");
    ASSERT_TRUE(makeImage(image, 4096));
    ASSERT_TRUE(sfdiskApply(image, "label: dos\nstart=2048, type=c\n"));
    std::vector<uint8_t> const mbr = bytesAt(image, 0, 512);
    EXPECT_FALSE(BootSectorEdit::holdsVolume(mbr.data(), 512));
    std::vector<uint8_t> const none(512, 0);
    EXPECT_FALSE(BootSectorEdit::holdsVolume(none.data(), 512));
    EXPECT_EQ(BootSectorEdit::volumeBlocks(mbr.data(), 512), 0u);
    EXPECT_EQ(BootSectorEdit::volumeBlocks(none.data(), 512), 0u);
}
