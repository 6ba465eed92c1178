#include "app/model/TextFormat.h"

#include "disk/DiskBus.h"
#include "disk/DriveList.h"
#include "disk/tests/support/DiskTestEnvironment.h"
#include "runtime/Heap.h"
#include "runtime/services/TextCatalog.h"
#include "runtime/services/TextNumbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The disk model's test world with the catalogue texts these functions take.
class TextFormatTest : public DiskTest {
protected:
    void SetUp() override
    {
        DiskTest::SetUp();
        Ref<TextCatalog> catalogue = TextCatalog::global();
        catalogue->setText(TextNo::groupSeparator, str("."));
        catalogue->setText(TextNo::partition, str("Partition"));
        catalogue->setText(TextNo::partitions, str("Partitions"));
        catalogue->setText(TextNo::drive, str("Drive"));
        catalogue->setText(TextNo::drives, str("Drives"));
        catalogue->setText(TextNo::noLabel, str("no label"));
    }

    // A drive of that many MiB whose display name is the given one.
    static Ref<Disk> drive(uint32_t mib, char const* name, char const* deviceName = "IDE000")
    {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(mib * 2048);
        memory->setDescription(4, name);
        return Disk::create(memory, str(deviceName));
    }
};

std::string nbsp(int pairs)
{
    std::string text;
    for (int i = 0; i < pairs; ++i)
        text += " \xA0";
    return text;
}

}

// A long path keeps its last name whole and as many folders before it as fit.
TEST_F(TextFormatTest, ShortPathKeepsTheLastName)
{
    struct Case {
        char const* path;
        char const* expected;
    } const cases[] = {
        { "/short/images", "/short/images" },
        { "/exactly/twenty/chars", "/exactly/twenty/chars" },
        { "/srv/backups/of/the/laptop/images", ".../of/the/laptop/images" },
        { "/a/very-long-folder-name/images", ".../images" },
        { "/one-single-name-far-too-long-for-it", "/one-single-name-far-too-long-for-it" },
        { "/srv/backups/of/the/laptop/images/", ".../the/laptop/images/" },
        { "relative/folders/of/the/laptop/images", ".../of/the/laptop/images" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(text(shortPath(str(c.path), 24)), c.expected) << c.path;
}

TEST_F(TextFormatTest, NumbersAtTheirBoundaries)
{
    struct Case {
        char const* what;
        Ref<String> text;
        char const* expected;
    } const cases[] = {
        { "grouped 0", groupedNumber(0), "0" },
        { "grouped 999", groupedNumber(999), "999" },
        { "grouped 1000", groupedNumber(1000), "1.000" },
        { "grouped 1234567", groupedNumber(1234567), "1.234.567" },
        { "grouped max", groupedNumber(0xFFFFFFFF), "4.294.967.295" },
        { "sectors 0", mibOfSectors(0), "0" },
        { "sectors 1", mibOfSectors(1), "1" },
        { "sectors 2048", mibOfSectors(2048), "1" },
        { "sectors 2049", mibOfSectors(2049), "2" },
        { "sectors max", mibOfSectors(0xFFFFFFFF), "2.097.152" },
        { "mib 512", mibText(2048 * 1000, 512), "1.000 MB" },
        { "mib 4096", mibText(1, 4096), "8 MB" },
        { "mib no block size", mibText(100, 0), "0 MB" },
        { "size 0", sizeText(0), "0 MB" },
        { "size 1 block", sizeText(1), "1 MB" },
        { "size 999 MiB", sizeText(999 * 2048), "999 MB" },
        { "size 1000 MiB", sizeText(1000 * 2048), "1.000 MB" },
        { "size 9998 MiB", sizeText(9998 * 2048), "9.998 MB" },
        { "size 9998 MiB and a block", sizeText(9998 * 2048 + 1), "10 GiB" },
        { "size 9999 MiB", sizeText(9999 * 2048), "10 GiB" },
        { "size 1 TiB", sizeText(uint64_t(1) << 31), "1.024 GiB" },
        { "size 2^64 - 1", sizeText(~uint64_t(0)), "8.796.093.022.208 GiB" },
        { "speed 0", speedText(0), "0 KB/s" },
        { "speed 4095", speedText(4095), "4.095 KB/s" },
        { "speed 4096", speedText(4096), "4,0 MB/s" },
        { "speed 5000", speedText(5000), "4,8 MB/s" },
        { "speed max", speedText(0xFFFFFFFF), "4194303,9 MB/s" },
        { "duration 0", durationText(0), "00:00" },
        { "duration 59", durationText(59), "00:59" },
        { "duration 3599", durationText(3599), "59:59" },
        { "duration 3600", durationText(3600), "01:00:00" },
        { "duration 100 h", durationText(360000), "100:00:00" },
        { "duration 2^32 s", durationText(uint64_t(1) << 32), "1193046:28:16" },
        { "date", dateText(15, 12, 2026), "15.12.2026" },
        { "date before 10", dateText(5, 3, 2009), "05.03.2009" },
        { "date of a year past 9999", dateText(31, 1, 12345), "31.01.12345" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(text(c.text), c.expected) << c.what;
}

TEST_F(TextFormatTest, GroupSeparatorComesFromTheCatalogue)
{
    TextCatalog::global()->setText(TextNo::groupSeparator, str("'"));
    EXPECT_EQ(text(groupedNumber(1234567)), "1'234'567");
    EXPECT_EQ(text(sizeText(1000 * 2048)), "1'000 MB");
    TextCatalog::global()->setText(TextNo::groupSeparator, Ref<String>());
    EXPECT_EQ(text(groupedNumber(1234567)), "1234567");
    EXPECT_EQ(text(speedText(4095)), "4095 KB/s");
}

TEST_F(TextFormatTest, IntegerHelpers)
{
    EXPECT_EQ(mulDiv(0xFFFFFFFF, 100, 0xFFFFFFFF), 100u);
    EXPECT_EQ(mulDiv(3, 5, 2), 7u);
    EXPECT_EQ(mulDiv(7, 7, 0), 0u);
    uint32_t const values[] = { 3, 1, 3, 2, 0xFFFFFFFF, 1 };
    Ref<TList<uint32_t>> sorted = sortedCopy(values, 6);
    ASSERT_TRUE(sorted);
    ASSERT_EQ(sorted->count(), 6u);
    EXPECT_EQ(std::vector<uint32_t>(sorted->items(), sorted->items() + 6),
              (std::vector<uint32_t> { 1, 1, 2, 3, 3, 0xFFFFFFFF }));
    Ref<TList<uint32_t>> none = sortedCopy(values, 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count(), 0u);
    EXPECT_EQ(distinctCount(values, 6), 4u);
    EXPECT_EQ(distinctCount(values, 1), 1u);
    EXPECT_EQ(distinctCount(values, 0), 0u);
}

TEST_F(TextFormatTest, DeviceTexts)
{
    Ref<Disk> disk = drive(1500, "Disk A");
    EXPECT_EQ(text(numberedWithSize(disk, 2)), "#3 Disk A (1.500 MB)");
    EXPECT_EQ(text(numberedWithSize2(disk, 2)), "#3 Disk A (1.500 MB)");
    EXPECT_EQ(text(numbered(disk, 0)), "#1 Disk A ");
    EXPECT_EQ(text(numberedShort(disk, 9)), "#10 Disk A");
    EXPECT_EQ(text(namedWithSize(disk)), "Disk A (1.500 MB)");
    EXPECT_EQ(text(named(disk)), "Disk A ");
    // A drive without a name text shows an empty name.
    Ref<Disk> unnamed = Disk::create(MemoryBlockDev::create(2048), str("IDE001"));
    EXPECT_EQ(text(numberedWithSize(unnamed, 0)), "#1  (1 MB)");
    // A partition shows its type name: here the made-up entry of a drive without a table.
    Ref<Partition> whole = disk->partition(0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(text(numberedWithSize(whole, 0)), "#1 " + text(whole->typeName()) + " (1.500 MB)");
}

TEST_F(TextFormatTest, DriveLinesStandInColumns)
{
    Ref<Disk> disk = drive(1500, "Disk A");
    struct Case {
        uint32_t bus;
        uint32_t index;
        uint32_t highest;
        uint32_t largest;
        std::string expected;
    } const cases[] = {
        // Drive 3 of 12: one pair before the 3; 1.500 against 1.000.000: one
        // missing separator and three missing digits.
        { DiskBus::ide, 2, 12, 1000000, "#" + nbsp(1) + "3:   IDE     \xA0" + nbsp(3) + "1.500 MB  -  Disk A" },
        { DiskBus::scsi, 0, 9, 1500,
          "#1:   SCSI  \x80"
          "1.500 MB  -  Disk A" },
        { DiskBus::usb, 99, 100, 999, "#100:   USB    1.500 MB  -  Disk A" },
        { DiskBus::fireWire, 0, 1, 15000, "#1:   FW      \x80" + nbsp(1) + "1.500 MB  -  Disk A" },
        { DiskBus::ahci, 0, 1, 0, "#1:   AHCI  1.500 MB  -  Disk A" },
        { DiskBus::dynamicDisk, 0, 1, 1500, "#1:   DYN    1.500 MB  -  Disk A" },
        { DiskBus::dynamicHostVolume, 0, 1, 1500, "#1:   DYN    1.500 MB  -  Disk A" },
        { 7, 0, 1, 1500, "#1:   1.500 MB  -  Disk A" },
    };
    for (Case const& c : cases) {
        disk->setBusCode(c.bus);
        EXPECT_EQ(text(driveLine(disk, c.index, c.highest, c.largest)), c.expected) << "bus " << c.bus;
    }
    Ref<Partition> whole = disk->partition(0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(text(partitionLine(whole, 0, 10, 100000)),
              "#" + nbsp(1) + "1:   " + nbsp(2) + "1.500 MB  -  " + text(whole->typeName()));
}

TEST_F(TextFormatTest, VolumeTextsOfTheHost)
{
    setHosted(true);
    auto volume = [](char const* fileSystem, char const* label) {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(2048 * 20);
        memory->setDescription(
            7, std::string("first\nlogical\nthird\n\n2\nsixth\n") + fileSystem + "\n" + label + "\n10\n0x20\n3");
        return Disk::create(memory, str("W32_VOL_BD2"));
    };
    EXPECT_EQ(text(volumeText(volume("NTFS", "DATA"))), "Volume C: 'DATA' - NTFS (20 MB)");
    EXPECT_EQ(text(volumeText(volume("N/A", "N/A"))), "Volume C: [no label] (20 MB)");
    EXPECT_EQ(text(volumeText(volume("", ""))), "Volume C: [no label] (20 MB)");
    EXPECT_EQ(text(volumeText(volume("n/a", "n/a"))), "Volume C: 'n/a' - n/a (20 MB)");

    // A directory of 252 GiB with 72 GiB free holds no blocks: its description's MiB count.
    Ref<MemoryBlockDev> files = MemoryBlockDev::create(0, 0);
    files->setDescription(7, "first\nlogical\nthird\n\n2\nsixth\next4\n/srv\n73728\n258048\n3");
    Ref<Disk> const directory = Disk::create(files, str("W32_VOL_BD2"));
    EXPECT_EQ(text(volumeText(directory)), "Volume C: '/srv' - ext4 (258.048 MB)");
    EXPECT_EQ(text(sizeText(uint64_t(directory->hostDescNumber2()) * 2048)), "252 GiB");
    EXPECT_EQ(text(sizeText(uint64_t(directory->hostDescNumber1()) * 2048)), "72 GiB");
}

TEST_F(TextFormatTest, ListsAreSortedAndLabelledBySingularOrPlural)
{
    uint32_t const drives[] = { 4, 0, 2 };
    uint32_t const partitions[] = { 0, 3, 1 };
    EXPECT_EQ(text(driveNumbers(drives, 3)), "#1, #3, #5");
    EXPECT_EQ(text(driveNumbersText(drives, 3)), "Drives #1, #3, #5");
    EXPECT_EQ(text(driveNumbersText(drives, 1)), "Drive #5");
    EXPECT_EQ(text(partitionNumbers(drives, partitions, 3)), "#1:4, #3:2, #5:1");
    EXPECT_EQ(text(partitionNumbersText(drives, partitions, 1)), "Partition #5:1");
    uint32_t const sameDrive[] = { 1, 1 };
    uint32_t const twoPartitions[] = { 5, 2 };
    EXPECT_EQ(text(partitionNumbersText(sameDrive, twoPartitions, 2)), "Partitions #2:3, #2:6");
    EXPECT_EQ(text(driveNumbers(drives, 0)), "");

    setHosted(true);
    auto letter = [](char const* number) {
        Ref<MemoryBlockDev> memory = MemoryBlockDev::create(2048);
        memory->setDescription(7, std::string("first\nlogical\nthird\n\n") + number + "\nsixth\nFAT32\nL\n1\n1\n3");
        return Disk::create(memory, str((std::string("W32_VOL_BD") + number).c_str()));
    };
    Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
    list->ins(0, letter("3"));
    list->ins(1, letter("2"));
    DriveList::replace(list);
    uint32_t const volumes[] = { 1, 0, 7 };
    // Sorted by drive-list index; a drive missing from the list shows nothing.
    EXPECT_EQ(text(volumeLetters(volumes, 2)), "D:, C:");
    EXPECT_EQ(text(volumeLettersText(volumes, 1)), "Partition C:");
    EXPECT_EQ(text(volumeLettersText(volumes, 3)), "Partitions D:, C:");
}

TEST_F(TextFormatTest, PixelPaddingFillsToTheWidth)
{
    // A font of fixed-width characters: every character is 3 pixels wide.
    class FixedFont final : public Font {
    public:
        uint32_t height() override { return 10; }
        uint32_t width(Ref<String> text) override { return text ? 3 * text->length() : 0; }
        uint32_t charWidth(char) override { return 3; }
        void drawText(Ref<DrawSurface>, Point, Ref<String>, uint32_t) override {}
    };
    Ref<Font> font(new FixedFont());
    EXPECT_EQ(text(pixelPad(str("ab"), font, 8, false)), "ab\x80\x80");
    EXPECT_EQ(text(pixelPad(str("ab"), font, 8, true)),
              "\x80\x80"
              "ab");
    EXPECT_EQ(text(pixelPad(str("ab"), font, 6, true)), "ab");
    EXPECT_EQ(text(pixelPad(str("abcd"), font, 6, true)), "abcd");
    EXPECT_EQ(text(pixelPad(Ref<String>(), font, 2, false)), "\x80\x80");
}
