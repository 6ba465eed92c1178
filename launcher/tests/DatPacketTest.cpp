// The DAT reader on packets the packet writer made, appended to an
// "executable" (any file) or standing alone, and on damaged ones.
#include "launcher/DatPacket.h"
#include "platform/packetformat/PacketFormat.h"
#include "testsupport/ScratchDir.h"
#include "tools/packet/PacketWriter.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters without a terminating zero, so an item's size equals the length of the
// text: "Korvane" gives 7 bytes.
Bytes textBytes(std::string const& text)
{
    return Bytes(text.begin(), text.end());
}

// The standard packet of these tests. Its item order matters, since tests index the directory by
// it: entry 1 is "Korvane". The id 0x0102 has two different bytes, so a swapped or shifted read of
// it would miss, and item 7 has no data at all.
Bytes chooserPacket()
{
    std::string error;
    Bytes packet = PacketWriter::datPacket(
        { { 100, textBytes("caption") }, { 10000, textBytes("Korvane") }, { 0x0102, textBytes("odd id") }, { 7, {} } },
        error);
    // An ASSERT needs a function returning void, so a writer failure is recorded here and the
    // empty packet is still returned.
    EXPECT_FALSE(packet.empty()) << error;
    return packet;
}

// Stores the value low byte first, whatever the host's byte order: 0x400 becomes 00 04 00 00. The
// four bytes from at must already exist, as the vector is not grown.
void putU32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

// Gives each test its own executable and packet file names and points the reader at that
// executable. A test writes one or both files, opens with datOpen and checks what comes back. The
// reader's last error outlives a call and blocks later ones until it is read, so the order of the
// datLastError calls is part of what the tests rely on.
class DatPacketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reading the error also clears it. One left over from an earlier test would make the
        // first datOpen here fail.
        datLastError();
        // The process id keeps test processes that run at the same time from overwriting each
        // other's files.
        base = TestKit::temporaryDirectory() + "/datpacket-test-" + std::to_string(getpid()) + "-";
        executable = base + "exe";
        packetFile = base + "choice.dat";
        datUseExecutable(executable.c_str());
    }

    // Clears the pending error and deletes both files. A test need not have created them, as
    // std::remove on a missing file just returns a failure that is ignored here.
    void TearDown() override
    {
        datLastError();
        datUseExecutable(nullptr);
        std::remove(executable.c_str());
        std::remove(packetFile.c_str());
    }

    void write(std::string const& path, Bytes const& bytes)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and the reader sees its full contents. An existing file is truncated first.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), long(bytes.size()));
    }

    // Returns the whole file, or an empty vector when it cannot be opened.
    Bytes read(std::string const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // An executable of `base` filler bytes with the packet and the simple trailer.
    void writeBehindSimpleTrailer(Bytes const& packet, uint32_t base)
    {
        // The parameter hides the fixture's path of the same name; here base is the packet's
        // offset, equal to the number of filler bytes before it.
        Bytes file(base, 0xCC);
        file.insert(file.end(), packet.begin(), packet.end());
        // Makes room for the trailer, the last 8 bytes of the file: the tag first, then the
        // packet's offset. With base 0x400 the final four bytes are 00 04 00 00.
        file.resize(file.size() + 8);
        putU32(file, file.size() - 8, PacketFormat::chooserTag);
        putU32(file, file.size() - 4, base);
        write(executable, file);
    }

    // An executable of 1000 filler bytes with the packets appended.
    void writeExecutable(std::vector<std::pair<uint32_t, Bytes>> const& packets)
    {
        Bytes file(1000, 0x90);
        std::string error;
        // A failing ASSERT leaves just this helper, not the test that called it; the executable is
        // then not written and the test's later checks fail too.
        ASSERT_TRUE(PacketWriter::appendPackets(file, packets, error)) << error;
        write(executable, file);
    }

    // SetUp derives both file names from base, and they stay unchanged for the whole test.
    std::string base, executable, packetFile;
};

}

TEST_F(DatPacketTest, aPacketInTheDirectoryIsReadFromTheExecutable)
{
    // The chooser packet stands between two others, so it is found by its tag and not by being
    // first or last.
    writeExecutable({ { PacketFormat::addonTag, textBytes("addon bytes") },
                      { PacketFormat::chooserTag, chooserPacket() },
                      { PacketFormat::installerTag, textBytes("installer") } });
    EXPECT_TRUE(exeHasPacket(PacketFormat::addonTag));
    EXPECT_TRUE(exeHasPacket(PacketFormat::installerTag));
    EXPECT_TRUE(exeHasPacket(PacketFormat::chooserTag));
    EXPECT_FALSE(exeHasPacket(0x11111111));

    // This test writes no packetFile, so a valid handle shows that the packet came from the
    // executable.
    int handle = datOpen(packetFile.c_str(), true, PacketFormat::chooserTag);
    ASSERT_NE(handle, datInvalidHandle) << datLastError();
    EXPECT_EQ(datGetString(handle, 10000), "Korvane");
    EXPECT_EQ(datGetString(handle, 100), "caption");
    // The id is the unaligned u16 at byte 1 of the entry.
    EXPECT_EQ(datGetString(handle, 0x0102), "odd id");
    std::vector<DatEntry> directory = datReadDirectory(handle);
    // An ASSERT, because directory[1] is used below.
    ASSERT_EQ(directory.size(), 4u);
    // Offsets come back absolute: the item's bytes are there in the file.
    Bytes file = read(executable);
    EXPECT_EQ(std::string(file.begin() + directory[1].offset, file.begin() + directory[1].offset + 7), "Korvane");
    // An empty result also stands for a failed read. The error code tells them apart: none here
    // means that the item exists with size 0.
    EXPECT_TRUE(datReadItem(handle, 7, directory).empty());
    EXPECT_EQ(datLastError(), DatError::none);
    datClose(handle);
    EXPECT_EQ(datLastError(), DatError::none);
}

TEST_F(DatPacketTest, theSimpleTrailerGivesThePacketOffset)
{
    writeBehindSimpleTrailer(chooserPacket(), 0x400);
    int handle = datOpen(packetFile.c_str(), true, PacketFormat::chooserTag);
    ASSERT_NE(handle, datInvalidHandle);
    EXPECT_EQ(datGetString(handle, 10000), "Korvane");
    datClose(handle);
}

TEST_F(DatPacketTest, withoutATrailerTheFileBesideIsUsed)
{
    // The last 8 bytes are plain filler and match no trailer, so the executable counts as having
    // no packet and datOpen goes on to packetFile.
    write(executable, Bytes(100, 0x42));
    EXPECT_FALSE(exeHasPacket(PacketFormat::chooserTag));
    write(packetFile, chooserPacket());
    int handle = datOpen(packetFile.c_str(), true, PacketFormat::chooserTag);
    ASSERT_NE(handle, datInvalidHandle);
    EXPECT_EQ(datGetString(handle, 100), "caption");
    datClose(handle);
    // A packet at offset 0 in the directory counts as absent.
    writeExecutable({ { PacketFormat::addonTag, {} } });
    Bytes file = read(executable);
    // Overwrites the offset field in the one directory entry. The entry takes 12 bytes in front of
    // the final 8, and the offset lies 4 bytes into it, which is 16 bytes before the end of the
    // file.
    putU32(file, file.size() - 8 - 12 + 4, 0);
    write(executable, file);
    EXPECT_FALSE(exeHasPacket(PacketFormat::addonTag));
}

TEST_F(DatPacketTest, badPacketsAreRefusedWithTheirError)
{
    // The executable must exist even though it holds no packet, because opening looks there first
    // and fails if the file is missing.
    write(executable, Bytes(16, 0));
    // Each case damages a fresh, valid packet in one way. The lambdas capture nothing, so they
    // convert to plain function pointers.
    struct Case {
        char const* what;
        void (*damage)(Bytes&);
        uint32_t error;
    } const cases[] = {
        { "wrong magic", [](Bytes& b) { b[0] ^= 1; }, DatError::badMagic },
        { "version 2", [](Bytes& b) { b[6] = 2; }, DatError::badVersion },
        { "shorter than a header", [](Bytes& b) { b.resize(10); }, DatError::io },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes packet = chooserPacket();
        c.damage(packet);
        write(packetFile, packet);
        EXPECT_EQ(datOpen(packetFile.c_str(), true, PacketFormat::chooserTag), datInvalidHandle);
        // Reading the error here also clears it for the next round; left unread, it would make the
        // next datOpen fail for the wrong reason.
        EXPECT_EQ(datLastError(), c.error);
    }
    // The executable is still there without a packet, so it is the missing packetFile that gives
    // cannotOpen.
    std::remove(packetFile.c_str());
    EXPECT_EQ(datOpen(packetFile.c_str(), true, PacketFormat::chooserTag), datInvalidHandle);
    EXPECT_EQ(datLastError(), DatError::cannotOpen);
    // Read-only opening looks at the executable first; without one it fails too.
    write(packetFile, chooserPacket());
    std::remove(executable.c_str());
    EXPECT_EQ(datOpen(packetFile.c_str(), true, PacketFormat::chooserTag), datInvalidHandle);
    EXPECT_EQ(datLastError(), DatError::cannotOpen);
}

TEST_F(DatPacketTest, countsAndSizesPastTheFileFailBeforeAnythingIsAllocated)
{
    write(executable, Bytes(16, 0));
    Bytes packet = chooserPacket();
    // An item that claims more bytes than the file has.
    Bytes longItem = packet;
    // The writer puts the directory right behind the header, so this is the size field, 8 bytes
    // into the first entry, that of id 100. It now claims almost 4 GiB in a file of 82 bytes.
    putU32(longItem, PacketFormat::datHeaderSize + 8, 0xFFFFFF00u);
    write(packetFile, longItem);
    int handle = datOpen(packetFile.c_str(), true, PacketFormat::chooserTag);
    // Opening does not look at item sizes; the bad one shows up when the item is read.
    ASSERT_NE(handle, datInvalidHandle);
    std::vector<DatEntry> directory = datReadDirectory(handle);
    EXPECT_TRUE(datReadItem(handle, 100, directory).empty());
    EXPECT_EQ(datLastError(), DatError::io);
    datClose(handle);
    // A directory that runs past the end of the file.
    Bytes manyItems = packet;
    // Bytes 4 and 5 hold the item count. 0xFFFF entries of 12 bytes would need 786420 bytes, far
    // more than the file has.
    manyItems[4] = 0xFF;
    manyItems[5] = 0xFF;
    write(packetFile, manyItems);
    handle = datOpen(packetFile.c_str(), true, PacketFormat::chooserTag);
    ASSERT_NE(handle, datInvalidHandle);
    EXPECT_TRUE(datReadDirectory(handle).empty());
    // The error tells this empty directory from that of a packet without items, which leaves none.
    EXPECT_EQ(datLastError(), DatError::io);
    datClose(handle);
}

TEST_F(DatPacketTest, anUnreadErrorStopsEveryCallUntilItIsRead)
{
    write(executable, Bytes(16, 0));
    write(packetFile, chooserPacket());
    int handle = datOpen(packetFile.c_str(), true, PacketFormat::chooserTag);
    ASSERT_NE(handle, datInvalidHandle);
    // Sets notFound, which is deliberately left unread for the next two calls.
    EXPECT_EQ(datGetString(handle, 4242), "");
    // The item was missing; with the error unread, even good items fail.
    EXPECT_EQ(datGetString(handle, 100), "");
    EXPECT_EQ(datOpen(packetFile.c_str(), true, PacketFormat::chooserTag), datInvalidHandle);
    // The refused calls did not replace the first error: it is still the one from the missing
    // item. Reading it makes the handle usable again, as the next line shows.
    EXPECT_EQ(datLastError(), DatError::notFound);
    EXPECT_EQ(datGetString(handle, 100), "caption");
    DatEntry entry;
    std::vector<DatEntry> directory = datReadDirectory(handle);
    // Without a directory to search the result is notFound, although the packet has item 100;
    // without a place for the entry it is badArgument.
    EXPECT_FALSE(datFindItem(handle, 100, nullptr, &entry));
    EXPECT_EQ(datLastError(), DatError::notFound);
    EXPECT_FALSE(datFindItem(handle, 100, &directory, nullptr));
    EXPECT_EQ(datLastError(), DatError::badArgument);
    datClose(handle);
    EXPECT_EQ(datLastError(), DatError::none);
}

TEST_F(DatPacketTest, openingForWritingCreatesAnEmptyPacket)
{
    write(executable, Bytes(16, 0));
    // The file must not exist, so that the open for writing has to create it.
    std::remove(packetFile.c_str());
    int handle = datOpen(packetFile.c_str(), false, PacketFormat::chooserTag);
    ASSERT_NE(handle, datInvalidHandle);
    datClose(handle);
    // A packet without items is just the 14-byte header. Its directory offset is 14, the end of
    // the file.
    Bytes expected = { 0xBA, 0xBE, 0xAF, 0xFE, 0, 0, 1, 0, 0, 0, 14, 0, 0, 0 };
    EXPECT_EQ(read(packetFile), expected);
    std::string error;
    // The writer must produce the same bytes as the reader's own creation, so both agree on what
    // an empty packet is.
    EXPECT_EQ(PacketWriter::datPacket({}, error), expected);
    handle = datOpen(packetFile.c_str(), true, PacketFormat::chooserTag);
    ASSERT_NE(handle, datInvalidHandle);
    EXPECT_TRUE(datReadDirectory(handle).empty());
    EXPECT_EQ(datLastError(), DatError::none);
    datClose(handle);
}

TEST_F(DatPacketTest, itemsAreFoundByTheIdAtByteOneOfTheirEntryWhereverTheDirectoryLies)
{
    // Version 0, the data before the directory at 21, bytes 0 and 3 of each entry
    // not zero; appended behind 0x400 bytes with the simple trailer.
    Bytes const packet = {
        0xBA, 0xBE, 0xAF, 0xFE, 2,   0,   0,   0, 0, 0, 21, 0, 0, 0, // header
        'H',  'i',  'W',  'o',  'r', 'l', 'd', // data at 14 and 16
        0xAA, 0x10, 0x27, 0xBB, 16,  0,   0,   0, 5, 0, 0,  0, // 10000: "World"
        0xCC, 0x64, 0x00, 0xDD, 14,  0,   0,   0, 2, 0, 0,  0, // 100: "Hi"
    };
    // The offsets inside the packet count from its own start, so item 10000 at 16 must come back
    // as 0x400 + 16 = 1040.
    writeBehindSimpleTrailer(packet, 0x400);

    int handle = datOpen(packetFile.c_str(), true, PacketFormat::chooserTag);
    ASSERT_NE(handle, datInvalidHandle) << datLastError();
    EXPECT_EQ(datGetString(handle, 10000), "World");
    EXPECT_EQ(datGetString(handle, 100), "Hi");
    std::vector<DatEntry> directory = datReadDirectory(handle);
    ASSERT_EQ(directory.size(), 2u);
    EXPECT_EQ(directory[0].id, 10000);
    EXPECT_EQ(directory[0].offset, 0x400u + 16);
    EXPECT_EQ(directory[0].size, 5u);
    EXPECT_EQ(directory[1].id, 100);
    EXPECT_EQ(directory[1].offset, 0x400u + 14);
    EXPECT_EQ(directory[1].size, 2u);
    EXPECT_EQ(datGetString(handle, 0x10AA), ""); // the u16 at byte 0
    EXPECT_EQ(datLastError(), DatError::notFound);
    datClose(handle);
}

TEST_F(DatPacketTest, theWriterPutsTheDirectoryAfterTheHeaderAndTheDataAfterIt)
{
    std::string error;
    Bytes const expected = {
        0xBA, 0xBE, 0xAF, 0xFE, 2,    0,    1, 0,  0, 0, 14, 0, 0, 0, 0, 0x64, 0x00, 0,   38,  0,   0,   0,   2,
        0,    0,    0,    0,    0x10, 0x27, 0, 40, 0, 0, 0,  5, 0, 0, 0, 'H',  'i',  'W', 'o', 'r', 'l', 'd',
    };
    // The directory starts at 14 and two entries of 12 bytes end at 38. "Hi" therefore lies at 38
    // and "World" at 40.
    EXPECT_EQ(PacketWriter::datPacket({ { 100, textBytes("Hi") }, { 10000, textBytes("World") } }, error), expected)
        << error;
}

namespace {

// An icon image of size pixels a side: bitmap-info header (height doubled for
// the mask), 32-bit colour rows, 1-bit mask rows; every colour byte is tag.
Bytes iconImage(uint32_t size, uint8_t tag)
{
    Bytes image(40, 0);
    putU32(image, 0, 40);
    putU32(image, 4, size);
    putU32(image, 8, 2 * size);
    image[12] = 1;
    image[14] = 32;
    // The new bytes alone get the tag, so the header stays as set. The colour rows need no
    // padding, as a pixel takes 4 bytes.
    image.resize(40 + size * size * 4, tag);
    // Mask rows are padded to 32 bits: at 48 pixels a row takes (48 + 31) / 32 * 4 = 8 bytes, the
    // whole mask 384.
    image.resize(image.size() + (size + 31) / 32 * 4 * size, 0);
    return image;
}

// An .ico file of the images in order.
Bytes iconFile(std::vector<Bytes> const& images, std::vector<uint32_t> const& sizes)
{
    Bytes file(6 + 16 * images.size(), 0);
    file[2] = 1;
    file[4] = uint8_t(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        // Taken anew in each round, because the insert below may move the vector's storage and
        // leave an older pointer dangling.
        uint8_t* entry = file.data() + 6 + 16 * i;
        entry[0] = uint8_t(sizes[i]);
        entry[1] = uint8_t(sizes[i]);
        putU32(file, 6 + 16 * i + 8, uint32_t(images[i].size()));
        // The file's size before the insert is where this image will start. With three images the
        // first one lands at 6 + 3 * 16 = 54.
        putU32(file, 6 + 16 * i + 12, uint32_t(file.size()));
        file.insert(file.end(), images[i].begin(), images[i].end());
    }
    return file;
}

}

TEST_F(DatPacketTest, iconsAreTakenByTheirSizeAndOnlyWholeImagesBecomeIcons)
{
    // A different fill byte per size makes a mix-up of images visible in the comparison below.
    Bytes icon = iconFile({ iconImage(48, 0x48), iconImage(32, 0x32), iconImage(16, 0x16) }, { 48, 32, 16 });
    Bytes truncated = iconFile({ iconImage(32, 0x32) }, { 32 });
    // The entry still states the full size of 4264 bytes, but the item ends 10 bytes earlier.
    truncated.resize(truncated.size() - 10);
    std::string error;
    write(executable, Bytes(100, 0));
    write(packetFile, PacketWriter::datPacket({ { 1000, icon }, { 1001, truncated } }, error));
    int handle = datOpen(packetFile.c_str(), true, PacketFormat::chooserTag);
    ASSERT_NE(handle, datInvalidHandle);
    for (uint32_t size : { 48u, 32u, 16u }) {
        DatIcon loaded = datLoadIcon(handle, 1000, size);
        ASSERT_FALSE(loaded.empty()) << size;
        EXPECT_EQ(loaded.size, size);
        EXPECT_EQ(loaded.image, iconImage(size, uint8_t(size == 48 ? 0x48 : size == 32 ? 0x32 : 0x16)));
    }
    // No 24-pixel image: the item's start (the .ico header) is no icon.
    EXPECT_TRUE(datLoadIcon(handle, 1000, 24).empty());
    EXPECT_TRUE(datLoadIcon(handle, 1001, 32).empty());
    // An item without a usable image gives an empty icon and no error, unlike a missing item,
    // which sets notFound.
    EXPECT_EQ(datLastError(), DatError::none);
    EXPECT_TRUE(datLoadIcon(handle, 999, 32).empty());
    EXPECT_EQ(datLastError(), DatError::notFound);
    datClose(handle);
}

TEST_F(DatPacketTest, aBitmapGivesItsHeaderAndBitsFromTheEvenOffset)
{
    // 3 x 2 pixels, 24 bits: rows of 9 bytes padded to 12.
    Bytes bitmap(14 + 40, 0);
    bitmap[0] = 'B';
    bitmap[1] = 'M';
    putU32(bitmap, 10, 14 + 40 + 2 + 1); // odd: rounded down to 56
    putU32(bitmap, 14, 40);
    putU32(bitmap, 18, 3);
    putU32(bitmap, 22, 2);
    bitmap[26] = 1;
    bitmap[28] = 24;
    // Fills the two bytes between the header's end at 54 and the pixel data at 56.
    bitmap.resize(56, 0xEE);
    // Two rows of 12 bytes with 24 different values, so bits taken from a wrong offset would not
    // compare equal.
    for (uint8_t i = 0; i < 24; ++i)
        bitmap.push_back(i);
    // Has 23 of the 24 bytes that the header calls for.
    Bytes shortBits(bitmap.begin(), bitmap.end() - 1);
    std::string error;
    write(executable, Bytes(100, 0));
    write(packetFile,
          PacketWriter::datPacket({ { 100, bitmap }, { 101, shortBits }, { 102, textBytes("BM") } }, error));
    int handle = datOpen(packetFile.c_str(), true, PacketFormat::chooserTag);
    ASSERT_NE(handle, datInvalidHandle);
    DatBitmap loaded = datLoadBitmap(handle, 100);
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(loaded.width, 3);
    EXPECT_EQ(loaded.height, 2);
    EXPECT_EQ(loaded.bitsPerPixel, 24);
    // The info is the 40-byte header alone, without the 14-byte file header before it or the gap
    // behind it.
    EXPECT_EQ(loaded.info, Bytes(bitmap.begin() + 14, bitmap.begin() + 54));
    EXPECT_EQ(loaded.bits, Bytes(bitmap.begin() + 56, bitmap.end()));
    EXPECT_TRUE(datLoadBitmap(handle, 101).empty());
    EXPECT_TRUE(datLoadBitmap(handle, 102).empty());
    datClose(handle);
    // The refused bitmaps gave empty results without setting an error; a pending one would still
    // show up here.
    EXPECT_EQ(datLastError(), DatError::none);
}

TEST_F(DatPacketTest, anItemsLocationIsItsAbsoluteOffsetInTheExecutable)
{
    writeExecutable({ { PacketFormat::chooserTag, chooserPacket() } });
    // No packet file is written, so the item's location can only refer to the executable.
    int handle = datOpen("missing.dat", true, PacketFormat::chooserTag);
    ASSERT_NE(handle, datInvalidHandle);
    uint32_t size = 0;
    uint32_t const offset = datItemLocation(handle, 10000, &size);
    EXPECT_EQ(size, 7u);
    Bytes file = read(executable);
    // Guards the iterator arithmetic below, which would be undefined past the end of the file.
    ASSERT_LE(offset + size, file.size());
    EXPECT_EQ(std::string(file.begin() + offset, file.begin() + offset + size), "Korvane");
    // An offset of 0 stands for a missing item, with the reason in the last error.
    EXPECT_EQ(datItemLocation(handle, 4242, &size), 0u);
    EXPECT_EQ(datLastError(), DatError::notFound);
    datClose(handle);
}
