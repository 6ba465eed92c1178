// The packet writer's add-on packets as the host kernel reads them, its name
// checks, and the tool end to end: an executable with both packets appended.
#include "tools/packet/PacketWriter.h"
#include "hostkernel/machine/AddonPacket.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "launcher/DatPacket.h"
#include "platform/packetformat/PacketFormat.h"
#include "testsupport/ScratchDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::string const& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes readFile(std::string const& path)
{
    // Binary mode keeps the bytes as they are. A file that does not open gives an empty vector, so
    // a missing output fails in the caller's checks.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(std::string const& path, std::string const& text)
{
    // The temporary stream is flushed and closed at the end of this statement, so the tool started
    // later sees the whole text.
    std::ofstream(path, std::ios::binary) << text;
}

// The read callback handed to PacketFormat::locatePacket, with the Bytes vector passed as source.
// A range that does not fit is refused whole, without a partial copy.
bool readVector(void* source, uint64_t offset, void* buffer, uint32_t size)
{
    auto* bytes = static_cast<Bytes*>(source);
    // The offset is checked first so that the subtraction cannot wrap. With 10 bytes, offset 8 and
    // size 4, only 2 are left and the read is refused.
    if (offset > bytes->size() || size > bytes->size() - offset)
        return false;
    std::copy(bytes->begin() + long(offset), bytes->begin() + long(offset + size), static_cast<uint8_t*>(buffer));
    return true;
}

}

TEST(PacketWriter, addonPacketReadsBackFileByFile)
{
    std::string error;
    // The longest name accepted; the next test has one character more refused.
    std::string longest(31, 'n');
    Bytes packet = PacketWriter::addonPacket({ { "osexec.srv", bytesOf("image") },
                                               { "autostart.ini", bytesOf("[a]\r\n") },
                                               { "e", {} },
                                               { longest, bytesOf("x") } },
                                             error);
    ASSERT_FALSE(packet.empty()) << error;
    HostKernel::AddonDirectory directory;
    ASSERT_TRUE(directory.parse(packet.data(), uint32_t(packet.size()))) << directory.error();
    ASSERT_EQ(directory.count(), 4u);
    // Four files and the closing zero entry make five entries, and the first file's data starts
    // right behind them.
    EXPECT_EQ(directory.data(0), packet.data() + 5 * PacketFormat::addonEntrySize);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(directory.data(1)), directory.entry(1).size), "[a]\r\n");
    EXPECT_EQ(directory.entry(2).size, 0u);
    // The name was packed in small letters, so this lookup has to ignore case.
    EXPECT_EQ(directory.find("OSEXEC.SRV"), 0);
    EXPECT_EQ(directory.find(longest.c_str()), 3);
    // The data adds 5 bytes of "image", 5 of "[a]\r\n", none for the empty file and 1 for "x".
    EXPECT_EQ(packet.size(), 5 * PacketFormat::addonEntrySize + 5 + 5 + 0 + 1);
}

TEST(PacketWriter, refusesNamesTheHostCouldNotFindAgain)
{
    // The zero byte case gives its length of 3, since a plain literal would end at "a" and be a
    // good name.
    struct Case {
        char const* what;
        std::vector<PacketWriter::AddonFile> files;
    } const cases[] = {
        { "empty name", { { "", {} } } },
        { "32 characters", { { std::string(32, 'a'), {} } } },
        { "a zero byte", { { std::string("a\0b", 3), {} } } },
        { "the same name in other letters", { { "Startup.exe", {} }, { "STARTUP.EXE", {} } } },
    };
    for (Case const& c : cases) {
        // A fresh string for each case, so a message left by an earlier one cannot satisfy the
        // check.
        std::string error;
        EXPECT_TRUE(PacketWriter::addonPacket(c.files, error).empty()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// Runs the built tool on a small tree and reads its output back through the code that uses it: the
// add-on directory parser and the launcher's DAT functions.
TEST(PacketWriter, theToolAppendsTheChooserAndTheAddonPacket)
{
    // The process number keeps test processes running at the same time out of each other's
    // directory.
    std::string base = TestKit::temporaryDirectory() + "/packet-tool-test-" + std::to_string(getpid());
    std::filesystem::create_directories(base + "/images");
    std::filesystem::create_directories(base + "/files/deeper");
    writeFile(base + "/images/osexec.srv", "server");
    writeFile(base + "/images/startup.exe", "stub");
    // Lies one directory down, yet is expected below under its bare name: the tool searches
    // subdirectories and drops their path.
    writeFile(base + "/files/deeper/autostart.ini", "[x]\r\n");
    // Covers a comment, an empty line, a text with a space in it and an item without text. The
    // file serves twice, as the chooser's items and as the add-on file extra.txt.
    writeFile(base + "/items.txt", "# comment\n\n100 Caption text\n10000 Korvane\n10001 \n");
    writeFile(base + "/exe", std::string(300, 'E'));
    std::string command = HostProgram::commandLine(KORVANE_PACKET_TOOL) + " --image-dir " + base + "/images --files "
        + base + "/files --file extra.txt=" + base + "/items.txt --chooser-items " + base + "/items.txt --executable "
        + base + "/exe --output " + base + "/choice --addon-output " + base + "/addon";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    Bytes choice = readFile(base + "/choice");
    // The executable's own 300 bytes must stay in front unchanged, with the packets behind them.
    EXPECT_TRUE(std::equal(choice.begin(), choice.begin() + 300, std::string(300, 'E').begin()));
    uint32_t offset = 0, size = 0;
    ASSERT_TRUE(PacketFormat::locatePacket(PacketFormat::addonTag, readVector, &choice, choice.size(), offset, size));
    // The offset found counts from the start of the file, so it indexes choice directly.
    Bytes addon(choice.begin() + offset, choice.begin() + offset + size);
    EXPECT_EQ(addon, readFile(base + "/addon"));
    HostKernel::AddonDirectory directory;
    ASSERT_TRUE(directory.parse(addon.data(), uint32_t(addon.size())));
    ASSERT_EQ(directory.count(), 4u);
    // Images come first, then the files of the tree, then those named with --file.
    EXPECT_STREQ(directory.entry(0).name, "osexec.srv");
    EXPECT_STREQ(directory.entry(1).name, "startup.exe");
    EXPECT_STREQ(directory.entry(2).name, "autostart.ini");
    EXPECT_STREQ(directory.entry(3).name, "extra.txt");

    // datOpen is given no path to the executable, so it has to be named beforehand.
    datUseExecutable((base + "/choice").c_str());
    int handle = datOpen("choice.dat", true, PacketFormat::chooserTag);
    ASSERT_NE(handle, datInvalidHandle) << datLastError();
    EXPECT_EQ(datGetString(handle, 100), "Caption text");
    EXPECT_EQ(datGetString(handle, 10000), "Korvane");
    EXPECT_EQ(datGetString(handle, 10001), "");
    EXPECT_EQ(datLastError(), DatError::none);
    datClose(handle);
    datUseExecutable(nullptr);

    // A name given twice stops the tool and writes nothing.
    std::filesystem::remove(base + "/choice");
    // The image directory already supplies osexec.srv, so this second one must be refused. The
    // output was removed above, or the leftover from the first run would fail the exists check.
    command += " --file osexec.srv=" + base + "/items.txt";
    EXPECT_NE(std::system((command + " 2>/dev/null").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(base + "/choice"));
    // Reached only when no ASSERT failed, since those return from the test; a failed run leaves
    // its directory behind.
    std::filesystem::remove_all(base);
}

TEST(PacketWriter, theToolPacksOnlyTheImagesOfAList)
{
    std::string base = TestKit::temporaryDirectory() + "/packet-list-test-" + std::to_string(getpid());
    std::filesystem::create_directories(base + "/images");
    writeFile(base + "/images/oscore.dll", "core");
    writeFile(base + "/images/smoke.exe", "test image");
    writeFile(base + "/images/startup.exe", "stub");
    // Mixes both line endings with an empty line and names startup.exe before oscore.dll, so the
    // order checked below can come only from the list. smoke.exe exists but is not listed.
    writeFile(base + "/list.txt", base + "/images/startup.exe\r\n\n" + base + "/images/oscore.dll\n");
    std::string command = HostProgram::commandLine(KORVANE_PACKET_TOOL) + " --image-list " + base
        + "/list.txt --addon-output " + base + "/addon";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    Bytes addon = readFile(base + "/addon");
    HostKernel::AddonDirectory directory;
    ASSERT_TRUE(directory.parse(addon.data(), uint32_t(addon.size()))) << directory.error();
    ASSERT_EQ(directory.count(), 2u);
    EXPECT_STREQ(directory.entry(0).name, "startup.exe");
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(directory.data(0)), directory.entry(0).size), "stub");
    EXPECT_STREQ(directory.entry(1).name, "oscore.dll");

    // A listed image that is not there, or no list at all, stops the tool.
    std::filesystem::remove(base + "/addon");
    // No osexec.srv was written in this test, so the list names a missing image.
    writeFile(base + "/list.txt", base + "/images/osexec.srv\n");
    EXPECT_NE(std::system((command + " 2>/dev/null").c_str()), 0);
    std::filesystem::remove(base + "/list.txt");
    EXPECT_NE(std::system((command + " 2>/dev/null").c_str()), 0);
    // One check covers both failed runs, as the add-on file of the good run was removed before
    // them.
    EXPECT_FALSE(std::filesystem::exists(base + "/addon"));
    std::filesystem::remove_all(base);
}
