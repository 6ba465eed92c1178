// The boot floppy image and the CD image, built from hand-made installer packets,
// and the loading of the installer packet.
#include "launcher/DatPacket.h"
#include "launcher/install/FloppyImage.h"
#include "launcher/install/InstallPacket.h"
#include "launcher/install/IsoImage.h"
#include "platform/packetformat/PacketFormat.h"
#include "runtime/ByteOrder.h"
#include "testsupport/ScratchDir.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using ByteOrder::readLe16;
using ByteOrder::readLe32;

// Fixed, so that the expected file times can be worked out by hand; they are in UTC and do not
// depend on the machine's time zone.
constexpr std::time_t someTime = 1700000000; // 2023-11-14 22:13:20 UTC

// FAT12 entry n of the copy at offset.
uint32_t fat12(Bytes const& image, uint32_t copy, uint32_t n)
{
    // Two entries share three bytes, so the word starts at n * 3 / 2 and an odd entry sits in its
    // upper 12 bits. Entry 2 is the low part of the word at byte 3, entry 3 the high part of the
    // word at byte 4.
    uint16_t const word = readLe16(image.data() + copy + n * 3 / 2);
    return n % 2 ? word >> 4 : word & 0xFFF;
}

// A packet with a system area made around a small boot code and the two files.
InstallPacket floppyPacket(size_t kernelMapBytes, size_t readmeBytes, size_t systemAreaBytes = 0)
{
    // The default size 0 keeps the area as made. Another value cuts it or pads it with zeros,
    // which lets a test hand over an area of the wrong size.
    Bytes area = FloppyImage::systemArea(Bytes(20, 0x90));
    if (systemAreaBytes)
        area.resize(systemAreaBytes, 0);
    return InstallPacket({ { InstallItem::floppySystemArea, area },
                           { InstallItem::kernelMap, Bytes(kernelMapBytes, 'k') },
                           { InstallItem::readme, Bytes(readmeBytes, 'r') } });
}

// The root entry of that 11-character name, or null.
uint8_t const* rootEntry(Bytes const& image, char const* name)
{
    // The root directory has 224 entries of 32 bytes from byte 9728, sector 19. It takes 14
    // sectors, so the file data starts at sector 33. Names are 8 + 3 characters padded with
    // blanks, without the dot.
    for (uint32_t i = 0; i < 224; ++i) {
        uint8_t const* entry = image.data() + 9728 + i * 32;
        if (std::string(reinterpret_cast<char const*>(entry), 11) == name)
            return entry;
    }
    return nullptr;
}

}

TEST(FloppyImageTest, filesFollowTheSystemAreaChainedInBothFats)
{
    Bytes image;
    ASSERT_EQ(FloppyImage::buildFloppyImage(image, floppyPacket(1000, 512), someTime), FloppyImage::built);
    ASSERT_EQ(image.size(), FloppyImage::imageBytes);
    uint8_t const* kernelMap = rootEntry(image, "KERNEL  MAP");
    uint8_t const* readme = rootEntry(image, "README  TXT");
    // The entries are dereferenced below, so a missing one must end the test.
    ASSERT_TRUE(kernelMap && readme);
    // FAT clusters are numbered from 2, and here a cluster is one sector: cluster n lies at sector
    // 33 + n - 2.
    EXPECT_EQ(readLe16(kernelMap + 26), 2u); // sector 33
    EXPECT_EQ(readLe32(kernelMap + 28), 1000u);
    EXPECT_EQ(kernelMap[11], 0x07);
    EXPECT_EQ(kernelMap[12], 0x00); // no lower-case marks
    EXPECT_EQ(readme[12], 0x00);
    EXPECT_EQ(readme[11], 0x00);
    // The 1000 bytes of the first file fill clusters 2 and 3, so the second begins at 4.
    EXPECT_EQ(readLe16(readme + 26), 4u);
    // Both copies of the table must agree; the second starts 9 sectors after the first.
    for (uint32_t copy : { 512u, 5120u }) {
        EXPECT_EQ(fat12(image, copy, 2), 3u);
        // 0xFFF marks the last cluster of a file, while an entry of 0 is a free cluster.
        EXPECT_EQ(fat12(image, copy, 3), 0xFFFu);
        // A size that is a multiple of 512 takes no extra cluster.
        EXPECT_EQ(fat12(image, copy, 4), 0xFFFu);
        EXPECT_EQ(fat12(image, copy, 5), 0u);
    }
    EXPECT_EQ(image[33 * 512], 'k');
    EXPECT_EQ(image[33 * 512 + 1000], 0); // the last sector's rest is zero
    EXPECT_EQ(image[35 * 512], 'r');
    // Sectors behind the last file keep the filler, unlike the zeroed rest of a file's last
    // sector. usedCylinders depends on that difference.
    EXPECT_EQ(image[36 * 512], FloppyImage::filler);
    EXPECT_EQ(image.back(), FloppyImage::filler);
    // 2023-11-14 22:13:20
    EXPECT_EQ(readLe16(kernelMap + 22), (22 << 11) | (13 << 5) | 10);
    // Years count from 1980. The time above stores seconds in steps of two, so 20 is written as
    // 10.
    EXPECT_EQ(readLe16(kernelMap + 24), ((2023 - 1980) << 9) | (11 << 5) | 14);
    // A cylinder has 36 sectors. The last file lies in sector 35, the very end of cylinder 0, so
    // one cylinder is enough.
    EXPECT_EQ(FloppyImage::usedCylinders(image), 1u);
}

TEST(FloppyImageTest, badSystemAreasAndOversizedFilesAreReported)
{
    Bytes image;
    // The system area must fill sectors 0 to 32, which is 33 * 512 = 16896 bytes; 16900 does not
    // match.
    EXPECT_EQ(FloppyImage::buildFloppyImage(image, floppyPacket(10, 10, 16900), someTime), FloppyImage::badSystemArea);
    // 33 + 2846 + 1 sectors: 2880.
    EXPECT_EQ(FloppyImage::buildFloppyImage(image, floppyPacket(2846 * 512, 1), someTime), FloppyImage::tooLarge);
    EXPECT_EQ(image.size(), FloppyImage::imageBytes);
    // One sector less, 2879 in all, is accepted, so the limit lies between these two cases.
    EXPECT_EQ(FloppyImage::buildFloppyImage(image, floppyPacket(2845 * 512, 1), someTime), FloppyImage::built);
    EXPECT_TRUE(FloppyImage::systemArea(Bytes(447, 0)).empty());
}

TEST(FloppyImageTest, usedCylindersEndBeforeTheFirstCylinderOfFillerOnly)
{
    // Data up to sector 33 + 20 + 40 = 93, inside cylinder 2 (sectors 72-107);
    // then a file reaching into cylinder 3.
    Bytes image;
    ASSERT_EQ(FloppyImage::buildFloppyImage(image, floppyPacket(20 * 512, 40 * 512), someTime), FloppyImage::built);
    EXPECT_EQ(FloppyImage::usedCylinders(image), 3u);
    ASSERT_EQ(FloppyImage::buildFloppyImage(image, floppyPacket(20 * 512, 80 * 512), someTime), FloppyImage::built);
    // 33 + 20 + 80 = 133 sectors are in use. The last one, 132, lies in cylinder 3 (sectors
    // 108-143), which makes four cylinders.
    EXPECT_EQ(FloppyImage::usedCylinders(image), 4u);
}

TEST(FloppyImageTest, aFullRootDirectoryFailsTheBuild)
{
    InstallPacket packet = floppyPacket(10, 10);
    Bytes area = packet.bytes(InstallItem::floppySystemArea);
    // A first byte of 0 marks a FAT directory entry as free. Any ordinary character there makes it
    // taken, so no slot is left for the two files.
    for (uint32_t i = 0; i < 224; ++i)
        area[9728 + i * 32] = 'X';
    // The loop changed a copy, so the area has to be put back into the packet.
    packet.set(InstallItem::floppySystemArea, area);
    Bytes image;
    EXPECT_EQ(FloppyImage::buildFloppyImage(image, packet, someTime), FloppyImage::rootFull);
}

TEST(IsoImageTest, namesBecomeIsoNames)
{
    struct Case {
        char const* name;
        char const* iso;
    };
    // The last dot separates the extension and earlier dots are dropped: "setup.config" becomes
    // SETUPCONFIG, cut to 8 characters. Hyphens vanish too, extensions are cut to 3, and a name
    // without one keeps its dot.
    for (Case const& c : { Case { "readme.txt", "README.TXT;1" }, Case { "setup.config.xml", "SETUPCON.XML;1" },
                           Case { "MAKEFILE", "MAKEFILE.;1" }, Case { "my-file.tar", "MYFILE.TAR;1" },
                           Case { "a.longext", "A.LON;1" } })
        EXPECT_EQ(IsoImage::isoName(c.name), c.iso) << c.name;
}

namespace {

// Adds the CD files to the floppy items: the name of file i is item 5000 + i and its contents are
// item 5100 + i, filled with the letter 'a' + i. More than 100 files would make the two id ranges
// overlap.
InstallPacket cdPacket(std::vector<std::pair<std::string, size_t>> const& files)
{
    InstallPacket packet = floppyPacket(100, 100);
    for (size_t i = 0; i < files.size(); ++i) {
        packet.set(uint16_t(5000 + i), Bytes(files[i].first.begin(), files[i].first.end()));
        packet.set(uint16_t(5100 + i), Bytes(files[i].second, uint8_t('a' + i)));
    }
    return packet;
}

// CD sectors have 2048 bytes. The caller must know that sector n exists, as nothing is checked
// here.
uint8_t const* sectorOf(Bytes const& image, uint32_t n)
{
    return image.data() + n * 2048;
}

// The identifiers of a directory sector's records, after "." and "..".
std::vector<std::string> directoryNames(Bytes const& image, uint32_t sector, bool joliet)
{
    std::vector<std::string> names;
    uint8_t const* record = sectorOf(image, sector);
    // Byte 0 of a record is its length and leads to the next one; a length of 0 ends the list.
    // Byte 32 is the identifier's length and the identifier starts at byte 33. Joliet stores two
    // bytes a character, high byte first, so the odd bytes alone give back an ASCII name.
    for (int n = 0; record[0] != 0; ++n, record += record[0]) {
        EXPECT_EQ(record[0] % 2, 0) << "odd record length";
        std::string name;
        for (uint32_t i = 0; i < record[32]; ++i)
            if (!joliet || i % 2 == 1)
                name += char(record[33 + i]);
        if (n >= 2)
            names.push_back(name);
    }
    return names;
}

}

TEST(IsoImageTest, filesFollowTheBootImageEachOnItsOwnSectors)
{
    Bytes image;
    std::FILE* trace = std::tmpfile();
    ASSERT_EQ(IsoImage::buildIsoImage(image, cdPacket({ { "big.bin", 3000 }, { "small.txt", 10 } }), someTime, trace),
              IsoImage::built);
    // The boot image starts at sector 27 and takes 720 sectors, so the files begin at 747. The
    // 3000 bytes need sectors 747 and 748, the small file takes 749, and the total is 750.
    ASSERT_EQ(image.size(), 750u * 2048);
    // The primary descriptor in sector 16 and the Joliet one in sector 18 both state the size of
    // the whole volume.
    EXPECT_EQ(readLe32(sectorOf(image, 16) + 80), 750u);
    EXPECT_EQ(readLe32(sectorOf(image, 18) + 80), 750u);
    EXPECT_EQ(sectorOf(image, 747)[0], 'a');
    EXPECT_EQ(sectorOf(image, 749)[0], 'b');
    EXPECT_EQ(sectorOf(image, 749)[10], 0);
    // The boot image is the floppy image.
    Bytes floppy;
    // A packet without CD files has the same floppy items, so it gives the same floppy image.
    ASSERT_EQ(FloppyImage::buildFloppyImage(floppy, cdPacket({}), someTime), FloppyImage::built);
    EXPECT_TRUE(std::equal(floppy.begin(), floppy.end(), image.begin() + 27 * 2048));
    // The boot catalog's 16 words sum to 0.
    uint16_t sum = 0;
    // The sum is kept to 16 bits, as the checksum word in the catalog's first 32 bytes is chosen
    // to make it wrap to 0.
    for (int i = 0; i < 16; ++i)
        sum = uint16_t(sum + readLe16(sectorOf(image, 20) + 2 * i));
    EXPECT_EQ(sum, 0);
    // The second catalog entry starts at byte 32, and 8 bytes into it stands the sector where the
    // boot image begins.
    EXPECT_EQ(readLe32(sectorOf(image, 20) + 40), 27u);
    EXPECT_EQ(directoryNames(image, 21, false), (std::vector<std::string> { "BIG.BIN;1", "SMALL.TXT;1" }));
    EXPECT_EQ(directoryNames(image, 24, true), (std::vector<std::string> { "big.bin", "small.txt" }));
    // A stream that was written must be repositioned before it is read.
    std::rewind(trace);
    std::string traced;
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(trace)) != EOF;)
        traced += char(c);
    std::fclose(trace);
    // Compares the whole trace, so the order of the steps counts as well. The numbers after
    // "Sizes" are sectors: 2 for 3000 bytes, 1 for 10.
    EXPECT_EQ(traced,
              "done\nPrimary Volume Descriptor\nEl-Torito Volume Descriptor\nJoliet Volume Descriptor (Unicode)\n"
              "Volume Set Terminator\nBoot Catalog\nIndex\nEntry: BIG.BIN;1\nEntry: SMALL.TXT;1\nLPath\nMPath\n"
              "Index (Joliet)\nEntry: big.bin\nEntry: small.txt\nLPath (Joliet)\nMPath (Joliet)\n"
              "Writing File big.bin\nSizes: 2\nWriting File small.txt\nSizes: 1\n");
}

TEST(IsoImageTest, filesWhoseRecordsDoNotFitTheRootSectorAreLeftOut)
{
    // Joliet records of 8-character names take 50 bytes (with the padding
    // byte): after "." and ".." (68 bytes) 39 fit below 2048.
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 0; i < 50; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "FILE%04d", i);
        files.push_back({ name, 1 });
    }
    Bytes image;
    std::FILE* trace = std::tmpfile();
    ASSERT_EQ(IsoImage::buildIsoImage(image, cdPacket(files), someTime, trace), IsoImage::built);
    // The shorter ISO records would leave room for more names here, but a file is listed in both
    // directories or in neither, so the Joliet limit holds for both: 68 + 39 * 50 = 2018, and one
    // more would need 2068.
    EXPECT_EQ(directoryNames(image, 21, false).size(), 39u);
    std::vector<std::string> joliet = directoryNames(image, 24, true);
    ASSERT_EQ(joliet.size(), 39u);
    EXPECT_EQ(joliet.back(), "FILE0038");
    // Each listed file has one byte and takes one sector from 747 on; the omitted ones take none.
    EXPECT_EQ(image.size(), (747u + 39) * 2048);
    std::rewind(trace);
    std::string traced;
    for (int c; (c = std::fgetc(trace)) != EOF;)
        traced += char(c);
    std::fclose(trace);
    EXPECT_NE(traced.find("Habe z.Z. zu wenig Platz im Root-Verzeichnis. Werde daher hier abbrechen\n"
                          "und nur die Dateien bis FILE0038 speichern.\n"),
              std::string::npos);
}

// A directory record's length is one byte: a name whose record would be longer is
// left out with the files after it, as when the root sector is full.
TEST(IsoImageTest, filesWhoseRecordsExceedTheRecordLengthAreLeftOut)
{
    // 113 characters make a Joliet identifier of 226 bytes, and 33 + 226 = 259 does not fit a
    // length byte.
    std::string const longName = std::string(111, 'n') + ".t";
    Bytes image;
    ASSERT_EQ(
        IsoImage::buildIsoImage(image, cdPacket({ { "first.txt", 1 }, { longName, 1 }, { "last.txt", 1 } }), someTime),
        IsoImage::built);
    // The long name's ISO form is short enough for a record, yet it is missing here too, and so is
    // last.txt, which comes after it.
    EXPECT_EQ(directoryNames(image, 21, false), (std::vector<std::string> { "FIRST.TXT;1" }));
    EXPECT_EQ(directoryNames(image, 24, true), (std::vector<std::string> { "first.txt" }));
    EXPECT_EQ(image.size(), 748u * 2048);
}

TEST(IsoImageTest, withoutFilesOrBootImageNothingIsBuilt)
{
    Bytes image;
    // The floppy items alone are not enough; at least one CD file must be present.
    EXPECT_EQ(IsoImage::buildIsoImage(image, cdPacket({}), someTime), IsoImage::noFiles);
    InstallPacket packet = cdPacket({ { "a.txt", 1 } });
    // A system area of 100 bytes makes the floppy image fail, and the CD build reports that as a
    // missing boot image.
    packet.set(InstallItem::floppySystemArea, Bytes(100, 0));
    EXPECT_EQ(IsoImage::buildIsoImage(image, packet, someTime), IsoImage::noBootImage);
    EXPECT_TRUE(image.empty());
}

namespace {

// A stand-alone DAT packet whose item entries are {id, offset, size}; the data
// region of dataBytes follows the directory.
std::string writeDatFile(std::vector<std::array<uint32_t, 3>> const& items, uint32_t dataBytes)
{
    // The directory follows the 14-byte header directly, and the data region starts after 12 bytes
    // per item.
    uint32_t const directory = 14;
    // Everything starts as 'd'; the header and the entries then overwrite their part, so the data
    // region keeps that letter.
    Bytes file(directory + items.size() * 12 + dataBytes, 'd');
    ByteOrder::writeLe32(file.data(), 0xFEAFBEBA);
    ByteOrder::writeLe16(file.data() + 4, uint16_t(items.size()));
    ByteOrder::writeLe16(file.data() + 6, 1);
    ByteOrder::writeLe16(file.data() + 8, 0);
    ByteOrder::writeLe32(file.data() + 10, directory);
    for (size_t i = 0; i < items.size(); ++i) {
        uint8_t* entry = file.data() + directory + i * 12;
        entry[0] = 0;
        ByteOrder::writeLe16(entry + 1, uint16_t(items[i][0]));
        entry[3] = 0;
        // Offset and size are written as given, without a check, so a test can make items overlap
        // or repeat an id. Offsets count from the start of the file.
        ByteOrder::writeLe32(entry + 4, items[i][1]);
        ByteOrder::writeLe32(entry + 8, items[i][2]);
    }
    std::string const path = TestKit::temporaryDirectory() + "/installpacket-test-" + std::to_string(getpid()) + ".dat";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(file.data()), long(file.size()));
    return path;
}

// Opens the file, loads the packet and deletes the file again, so the next call can reuse the same
// path. Returns false if either the open or the load fails.
bool loadDat(std::string const& path, InstallPacket& packet)
{
    datLastError();
    int const handle = datOpen(path.c_str(), true, PacketFormat::installerTag);
    bool const loaded = handle != datInvalidHandle && InstallPacket::load(handle, packet);
    // A failed load may leave an error pending, and that would stop datClose from doing its work.
    datLastError();
    if (handle != datInvalidHandle)
        datClose(handle);
    // Leaves no error behind for the next test in this process.
    datLastError();
    std::remove(path.c_str());
    return loaded;
}

}

TEST(InstallPacketTest, itemsTogetherLargerThanTheFileAreRefused)
{
    // Three entries follow the header, so the data begins at 14 + 36 = 50.
    uint32_t const data = 14 + 3 * 12; // where the data region starts
    InstallPacket sound;
    // Id 1 appears twice and the first entry counts, hence 4000 bytes and not 4096. The three
    // sizes add up to 8192 in a file of 4146 bytes, yet the packet loads.
    ASSERT_TRUE(loadDat(writeDatFile({ { 1, data, 4000 }, { 2, data + 4000, 96 }, { 1, data, 4096 } }, 4096), sound));
    EXPECT_EQ(sound.bytes(1).size(), 4000u);
    EXPECT_EQ(sound.bytes(2).size(), 96u);

    // Each item lies in the file; together they would be three times its size.
    InstallPacket repeated;
    // Three different ids claim the same 4096 bytes, 12288 in all, against a file of 4146.
    EXPECT_FALSE(loadDat(writeDatFile({ { 1, data, 4096 }, { 2, data, 4096 }, { 3, data, 4096 } }, 4096), repeated));
    // A refused load leaves no items behind, not even the first one, which would have fitted by
    // itself.
    EXPECT_FALSE(repeated.has(1));
}
