/*
 * Checks the parsing of an add-on packet's directory, the search for a packet inside a larger
 * file, and loading from disk. makePacket builds valid packets in memory, and the tests then
 * compare offsets and contents or damage single fields and expect a refusal. readVector stands in
 * for file reads, so the trailer tests need no file on disk.
 */
#include "hostkernel/machine/AddonPacket.h"
#include "testsupport/ScratchDir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace HostKernel;

namespace {

// Writes the low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11. It
// overwrites and does not grow the vector, so at + 4 must not pass its end.
void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void appendU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    bytes.resize(bytes.size() + 4);
    putU32(bytes, bytes.size() - 4, value);
}

struct File {
    std::string name;
    std::string data;
};

// Lays out one entry per file, one all-zero entry that ends the directory, then the files' data
// back to back without padding. In an entry the name takes bytes 0 to 31, the size starts at 32
// and the attributes at 36.
std::vector<uint8_t> makePacket(std::vector<File> const& files)
{
    std::vector<uint8_t> packet((files.size() + 1) * addonEntrySize, 0);
    for (size_t i = 0; i < files.size(); ++i) {
        uint8_t* entry = packet.data() + i * addonEntrySize;
        // A name of 32 characters fills the field and leaves no zero byte after it; a longer one
        // is cut.
        std::memcpy(entry, files[i].name.data(), std::min<size_t>(files[i].name.size(), 32));
        putU32(packet, i * addonEntrySize + 32, static_cast<uint32_t>(files[i].data.size()));
        entry[36] = 1;
        entry[37] = 2;
        // Low byte first, so the two bytes read back as 0x1234.
        entry[38] = 0x34;
        entry[39] = 0x12;
        entry[40] = 3;
        entry[41] = 4;
        entry[42] = 5;
    }
    for (auto const& file : files)
        packet.insert(packet.end(), file.data.begin(), file.data.end());
    return packet;
}

// The read callback for locateAddonPacket; source is the vector that plays the file. The offset is
// checked first so that the subtraction cannot wrap: in 107 bytes, a read of 8 at offset 104 fails
// because only 3 are left.
bool readVector(void* source, uint64_t offset, void* buffer, uint32_t size)
{
    auto* bytes = static_cast<std::vector<uint8_t>*>(source);
    if (offset > bytes->size() || size > bytes->size() - offset)
        return false;
    std::memcpy(buffer, bytes->data() + offset, size);
    return true;
}

}

TEST(AddonPacket, DirectoryGivesFilesInOrderAndAttributes)
{
    auto packet = makePacket({ { "osexec.srv", "ABC" }, { "autostart.ini", "[x]\n" }, { "empty", "" } });
    AddonDirectory directory;
    ASSERT_TRUE(directory.parse(packet.data(), static_cast<uint32_t>(packet.size())));
    ASSERT_EQ(directory.count(), 3u);
    // Three entries and the terminator come before the data, so the first file starts at 224 and
    // the second, after "ABC", at 227.
    EXPECT_EQ(directory.data(0), packet.data() + 4 * 56);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(directory.data(1)), 4), "[x]\n");
    EXPECT_EQ(directory.entry(1).size, 4u);
    EXPECT_EQ(directory.entry(0).attribute1, 1);
    EXPECT_EQ(directory.entry(0).attribute2, 2);
    EXPECT_EQ(directory.entry(0).attributeWord, 0x1234);
    EXPECT_EQ(directory.entry(0).attribute3, 3);
    EXPECT_EQ(directory.entry(0).attribute4, 4);
    EXPECT_EQ(directory.entry(0).attribute5, 5);
}

TEST(AddonPacket, LookupIgnoresAsciiCaseButNeedsTheWholeName)
{
    auto packet = makePacket({ { "osexec.srv", "A" }, { "Startup.exe", "B" } });
    AddonDirectory directory;
    ASSERT_TRUE(directory.parse(packet.data(), static_cast<uint32_t>(packet.size())));
    EXPECT_EQ(directory.find("OSEXEC.SRV"), 0);
    EXPECT_EQ(directory.find("startup.EXE"), 1);
    // A prefix of a stored name must not match, nor, in the next check, a longer name that starts
    // with it.
    EXPECT_EQ(directory.find("osexec"), -1);
    EXPECT_EQ(directory.find("osexec.srv2"), -1);
    EXPECT_EQ(directory.find(""), -1);
}

TEST(AddonPacket, EmptyAndOneEntryLayouts)
{
    std::vector<uint8_t> empty(56, 0);
    empty[5] = 'x'; // only the first four bytes end the directory
    AddonDirectory directory;
    // A lone terminator is a valid packet with no files.
    ASSERT_TRUE(directory.parse(empty.data(), 56));
    EXPECT_EQ(directory.count(), 0u);

    auto one = makePacket({ { "a", "xyz" } });
    // Parses with the same object again: the new result must replace the empty one.
    ASSERT_TRUE(directory.parse(one.data(), static_cast<uint32_t>(one.size())));
    EXPECT_EQ(directory.data(0) - one.data(), 112);
}

TEST(AddonPacket, RefusesPacketsThatRunPastTheirEnd)
{
    // The packet is 176 bytes: three entries of 56, then two files of 4. Cut to 112 bytes it still
    // has both file entries but not the terminator.
    auto packet = makePacket({ { "a", "1234" }, { "b", "5678" } });
    AddonDirectory directory;
    // The last file cut short.
    EXPECT_FALSE(directory.parse(packet.data(), static_cast<uint32_t>(packet.size() - 1)));
    // A refused parse leaves no files to index and gives an error text.
    EXPECT_EQ(directory.count(), 0u);
    EXPECT_NE(directory.error(), nullptr);
    // No terminator inside the bytes.
    EXPECT_FALSE(directory.parse(packet.data(), 2 * 56));
    // A size that would wrap around.
    putU32(packet, 32, 0xFFFFFFF0u);
    // Data starts at 168, and 168 + 0xFFFFFFF0 in 32 bits is 152, which would seem to lie inside
    // the 176 bytes.
    EXPECT_FALSE(directory.parse(packet.data(), static_cast<uint32_t>(packet.size())));
    EXPECT_FALSE(directory.parse(nullptr, 0));
    // A name that fills all 32 bytes stays terminated.
    auto full = makePacket({ { std::string(32, 'n'), "x" } });
    ASSERT_TRUE(directory.parse(full.data(), static_cast<uint32_t>(full.size())));
    // In the packet the size field follows the name directly and its first byte is 1, so strlen on
    // the raw bytes would give 33.
    EXPECT_EQ(std::strlen(directory.entry(0).name), 32u);
}

TEST(AddonPacket, TrailerForms)
{
    auto packet = makePacket({ { "a", "hello" } });
    std::vector<uint8_t> prefix(100, 0xCC);

    // Simple form: ADON tag and offset; the packet runs up to the trailer.
    std::vector<uint8_t> simple = prefix;
    simple.insert(simple.end(), packet.begin(), packet.end());
    appendU32(simple, addonTag);
    appendU32(simple, 100);
    uint32_t offset = 0, size = 0;
    // The file is 225 bytes: 100 of prefix, 117 of packet and 8 of trailer. The size is not
    // stored; it follows as 225 - 8 - 100 = 117.
    ASSERT_TRUE(locateAddonPacket(readVector, &simple, simple.size(), offset, size));
    EXPECT_EQ(offset, 100u);
    EXPECT_EQ(size, packet.size());

    // Directory form: {count, magic, entries}; the first ADON entry counts.
    std::vector<uint8_t> directory = prefix;
    directory.insert(directory.end(), packet.begin(), packet.end());
    uint32_t directoryOffset = static_cast<uint32_t>(directory.size());
    appendU32(directory, 2);
    appendU32(directory, packetDirectoryMagic);
    // An entry is tag, offset and size, 12 bytes in all. This one has a foreign tag, so the search
    // must step over it to the ADON entry.
    appendU32(directory, 0x11111111);
    appendU32(directory, 0);
    appendU32(directory, 10);
    appendU32(directory, addonTag);
    appendU32(directory, 100);
    appendU32(directory, static_cast<uint32_t>(packet.size()));
    appendU32(directory, packetDirectoryTag);
    appendU32(directory, directoryOffset);
    ASSERT_TRUE(locateAddonPacket(readVector, &directory, directory.size(), offset, size));
    EXPECT_EQ(offset, 100u);
    EXPECT_EQ(size, packet.size());

    // Broken forms: wrong second magic, counts and offsets outside the file.
    std::vector<uint8_t> broken = directory;
    putU32(broken, directoryOffset + 4, 0x52494403);
    EXPECT_FALSE(locateAddonPacket(readVector, &broken, broken.size(), offset, size));
    broken = directory;
    // 0x40000000 entries of 12 bytes come to 0 in 32 bits, so a wrapped product would look as if
    // it fitted.
    putU32(broken, directoryOffset, 0x40000000);
    EXPECT_FALSE(locateAddonPacket(readVector, &broken, broken.size(), offset, size));
    broken = directory;
    // Skips the 8-byte header, the first entry and the second entry's tag and offset to reach the
    // ADON entry's size.
    putU32(broken, directoryOffset + 8 + 12 + 8, 0xFFFFFFFF);
    EXPECT_FALSE(locateAddonPacket(readVector, &broken, broken.size(), offset, size));
    broken = simple;
    // Points the packet at the file's very end, behind the trailer.
    putU32(broken, broken.size() - 4, static_cast<uint32_t>(broken.size()));
    EXPECT_FALSE(locateAddonPacket(readVector, &broken, broken.size(), offset, size));
    // One byte short of the 8-byte trailer.
    std::vector<uint8_t> tiny(7, 0);
    EXPECT_FALSE(locateAddonPacket(readVector, &tiny, tiny.size(), offset, size));
}

TEST(AddonPacket, LoadsFromFileWithTrailerOrWhole)
{
    auto packet = makePacket({ { "a", "hello" } });
    TestKit::ScratchDir const scratch("hk-packet");
    ASSERT_TRUE(scratch.made());
    std::string const path = scratch.path("packet");
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the loads below read it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));

    uint32_t size = 0;
    // The file has no trailer: with false that is a failure, with true the whole file is taken as
    // the packet.
    EXPECT_EQ(loadAddonPacket(path.c_str(), false, size), nullptr);
    uint8_t* whole = loadAddonPacket(path.c_str(), true, size);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(size, packet.size());
    EXPECT_EQ(std::memcmp(whole, packet.data(), size), 0);
    // The caller owns the loaded buffer and frees it with std::free, not delete.
    std::free(whole);
    EXPECT_EQ(loadAddonPacket("/nonexistent/packet", true, size), nullptr);
}
