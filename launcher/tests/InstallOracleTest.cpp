// The three boot media as choice writes them from its installer packet, checked
// by the real tools (fsck.fat, mtools, xorriso, isoinfo, 7z, sfdisk) and booted
// in qemu to the boot program's message on the serial port.
#include "hostkernel/tests/support/HostProgram.h"
#include "launcher/tests/support/ShellCommand.h"
#include "testsupport/ScratchDir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Bytes come back unchanged, so the \r\n of the serial text survives. A file that can't be opened
// gives an empty string, not an error, and bootInQemu relies on that while qemu has not yet
// created its serial file.
std::string readText(std::string const& path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

using Outcome = ShellResult;

Outcome runText(std::string const& command)
{
    return shell(command);
}

// The last line of the output: what the job said at its end.
std::string lastLine(std::string text)
{
    // The trailing newlines go first; otherwise rfind would stop at the final newline and the
    // result would be empty.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    size_t const newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

// The shell's own command -v does the lookup, so nothing is started and the answer follows the
// PATH.
bool haveTool(char const* name)
{
    return runText(std::string("command -v ") + name).status == 0;
}

// Boots the machine with the medium options and returns what it wrote to its
// first serial port once the boot program halted (or the limit passed).
std::string bootInQemu(std::string const& directory, std::vector<std::string> const& medium)
{
    std::string const serial = directory + "/serial.txt";
    // Text left by an earlier boot in the same directory could already hold "Halted" and end the
    // wait below at once.
    std::remove(serial.c_str());
    // With -no-reboot qemu exits when the machine resets instead of starting over, so a boot
    // program that resets ends the wait early.
    std::vector<std::string> words = { "qemu-system-i386", "-display",       "none",     "-no-reboot", "-m", "32",
                                       "-serial",          "file:" + serial, "-monitor", "none" };
    words.insert(words.end(), medium.begin(), medium.end());
    // The pointers lead into the strings of words, so words must not change from here until
    // execvp. The closing null pointer is how execvp finds the end of the list.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t const child = fork();
    if (child == 0) {
        int const quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit leaves without running the test program's exit
        // handlers or flushing its copied stdio buffers a second time.
        _exit(127);
    }
    // The steady clock keeps the limit right when the system time is changed during the wait.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * KORVANE_TIME_SCALE);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        text = readText(serial);
        // Three things end the wait: the halt message, a message with "Cannot", or qemu's own
        // exit, which waitpid with WNOHANG notices without blocking. Without the last one, a qemu
        // that fails to start would use up the whole limit.
        if (text.find("Halted") != std::string::npos || text.find("Cannot") != std::string::npos
            || waitpid(child, nullptr, WNOHANG) == child)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // A halted machine leaves qemu running, so it is killed, and waitpid then collects it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The file is read again once qemu is gone, because text may have arrived between the last
    // poll and the kill.
    return readText(serial);
}

// googletest makes a new fixture object for each test, so each test has its own scratch directory
// and its own freshly packed choice, and no image passes from one test to another.
class InstallOracleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.made());
        choice = directory + "/choice";
        std::string const source = KORVANE_LAUNCHER_SOURCE;
        // The packet tool takes the bare executable, both item texts, both boot codes and the
        // three medium files, each given as NAME=path, and writes the program under test to the
        // path in choice. A failed ASSERT in SetUp keeps the test body from running.
        HostProgram tool(KORVANE_PACKET_TOOL,
                         { "--chooser-items", source + "/choice-items.txt", "--installer-items",
                           source + "/install-items.txt", "--volume-boot-code",
                           std::string(KORVANE_BOOT_CODE_DIR) + "/VolumeBoot.bin", "--master-boot-code",
                           std::string(KORVANE_BOOT_CODE_DIR) + "/MasterBoot.bin", "--medium-file",
                           "README.TXT=" + source + "/medium/README.TXT", "--medium-file",
                           "KERNEL.MAP=" + source + "/medium/KERNEL.MAP", "--medium-file",
                           "BOOTLDR.SYS=" + source + "/medium/BOOTLDR.SYS", "--executable", KORVANE_CHOICE_BARE,
                           "--output", choice });
        ASSERT_TRUE(tool.wait(60));
        ASSERT_EQ(tool.status(), 0);
    }

    // Runs choice with the words in the directory; its status and output.
    Outcome install(std::vector<std::string> const& words)
    {
        std::string const outputPath = directory + "/choice.out";
        int const output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The status stays -1 when wait does not report an end, so a job that hangs fails the
        // tests' comparison with 0.
        int status = -1;
        {
            HostProgram program(choice, words, { output, output, directory });
            if (program.wait(120))
                status = program.status();
        }
        close(output);
        return { status, readText(outputPath) };
    }

    // Members are initialised in the order they are declared: directory asks scratch for its path,
    // so scratch must stay above it.
    TestKit::ScratchDir const scratch { "install-oracle-test" };
    std::string const directory = scratch.path();
    std::string choice;
};

}

TEST_F(InstallOracleTest, theBootFloppyPassesTheFatToolsAndBoots)
{
    std::string const image = directory + "/floppy.img";
    Outcome written = install({ "install", "floppy", image });
    ASSERT_EQ(written.status, 0) << written.text;
    // A job the words chose ends on its outcome, not on the dialog's prompt.
    EXPECT_EQ(lastLine(written.text), "[Done] The boot floppy is written. Korvane can now start from this medium.")
        << written.text;
    // With -n fsck.fat only reports and changes nothing, so the later checks and the boot see the
    // image just as choice wrote it.
    Outcome check = runText("fsck.fat -n " + image);
    EXPECT_EQ(check.status, 0) << check.text;
    Outcome listing = runText("mdir -a -i " + image + " ::");
    EXPECT_EQ(listing.status, 0);
    // The short names as stored, in capitals.
    EXPECT_NE(listing.text.find("KERNEL   MAP"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("README   TXT"), std::string::npos) << listing.text;
    std::string const readme = readText(KORVANE_LAUNCHER_SOURCE "/medium/README.TXT");
    // mtype without -t passes the bytes through unconverted, so this compares the content byte for
    // byte, line ends included.
    EXPECT_EQ(runText("mtype -i " + image + " ::/README.TXT").text, readme);
    // Every file the README names is on the floppy, and a plain listing (mdir
    // without -a) shows it unless the README calls it hidden.
    std::string const shown = runText("mdir -b -i " + image + " ::").text;
    // Groups 2 and 3 are the name and the extension, group 4 the rest of the line. A line "ABC.TXT
    // some words" gives ABC, TXT and "some words". Group 4 stops before the newline, which the
    // next match needs as its own line start.
    std::regex const named("(^|\n)([A-Z0-9]+)\\.([A-Z0-9]+) +([^\n]*)");
    for (std::sregex_iterator at(readme.begin(), readme.end(), named), end; at != end; ++at) {
        std::string const name = (*at)[2].str() + "." + (*at)[3].str();
        EXPECT_EQ(runText("mtype -i " + image + " ::/" + name).status, 0) << name << " is named but missing";
        bool const saidHidden = (*at)[4].str().find("hidden") != std::string::npos;
        // Both sides are truth values, so it fails either way round: a file called hidden that the
        // listing shows, and a missing one that the README does not call hidden. The newline after
        // the name rules out a longer name with the same beginning.
        EXPECT_EQ(shown.find("::/" + name + "\n") == std::string::npos, saidHidden) << name << "\n" << shown;
    }
    // The skip comes after the file system checks, so those still count on a host without qemu.
    if (!haveTool("qemu-system-i386"))
        GTEST_SKIP() << "qemu-system-i386 is not installed";
    std::string const serial = bootInQemu(directory,
                                          { "-drive", "file=" + image + ",format=raw,if=floppy", "-boot", "a" });
    // The whole serial text is compared, so extra output fails too. BOOTLDR.SYS is not in this
    // list, unlike on the USB drive.
    EXPECT_EQ(serial,
              "Korvane boot medium\r\nFiles:\r\n  KERNEL.MAP\r\n  README.TXT\r\n"
              "Halted: this medium carries no kernel to start.\r\n");
}

TEST_F(InstallOracleTest, theCdImageHasElToritoAndJolietRecordsAndBoots)
{
    std::string const image = directory + "/cd.iso";
    Outcome written = install({ "install", "iso", image });
    ASSERT_EQ(written.status, 0) << written.text;
    EXPECT_EQ(lastLine(written.text), "[Done] The CD image is written. Korvane can now start from this medium.")
        << written.text;
    EXPECT_NE(written.text.find("Writing File BOOTLDR.SYS\nSizes: 1\n"), std::string::npos) << written.text;
    Outcome torito = runText("xorriso -indev " + image + " -report_el_torito plain");
    // The columns say: BIOS platform, bootable, 1.44 MB floppy emulation, load segment 0x07c0,
    // partition type 0x06, one sector to load, image at block 27. The spacing is part of the
    // match.
    EXPECT_NE(torito.text.find("El Torito boot img :   1  BIOS  y  fd1.4  0x07c0  0x06      1          27"),
              std::string::npos)
        << torito.text;
    Outcome volume = runText("isoinfo -d -i " + image);
    EXPECT_NE(volume.text.find("Volume id: KORVANE\n"), std::string::npos) << volume.text;
    // A 1.44 MB image is 1,474,560 bytes, or 720 blocks of 2048. Starting at block 27 it ends at
    // block 746, inside these 750.
    EXPECT_NE(volume.text.find("Volume size is: 750"), std::string::npos) << volume.text;
    EXPECT_NE(volume.text.find("Joliet with UCS level 3 found"), std::string::npos);
    EXPECT_NE(volume.text.find("ID 'Ostrel Software'"), std::string::npos);
    // The disc carries two directory trees: -J lists the Joliet one, and without it isoinfo lists
    // the plain ISO 9660 one, whose file names end in the version ";1".
    Outcome joliet = runText("isoinfo -J -l -i " + image);
    Outcome plain = runText("isoinfo -l -i " + image);
    // The root directory is dated as it was written, like its files.
    std::time_t const now = std::time(nullptr);
    // tm_year counts from 1900. The spaces around the year keep it from matching inside a longer
    // number.
    std::string const year = " " + std::to_string(std::gmtime(&now)->tm_year + 1900) + " ";
    for (std::string const& listed : { plain.text, joliet.text }) {
        std::smatch root;
        // This finds the first line that ends in a lone ".", the root directory's entry for
        // itself; a ".." line does not fit the pattern.
        ASSERT_TRUE(std::regex_search(listed, root, std::regex("\n[^\n]*\\]  \\. \n"))) << listed;
        EXPECT_NE(root.str().find(year), std::string::npos) << listed;
    }
    for (char const* name : { "README.TXT", "KERNEL.MAP", "BOOTLDR.SYS" }) {
        EXPECT_NE(joliet.text.find(std::string(name) + " \n"), std::string::npos) << joliet.text;
        EXPECT_NE(plain.text.find(std::string(name) + ";1 \n"), std::string::npos) << plain.text;
    }
    std::string const readme = readText(KORVANE_LAUNCHER_SOURCE "/medium/README.TXT");
    EXPECT_EQ(runText("isoinfo -J -i " + image + " -x /README.TXT").text, readme);
    // Every file the README names is on the CD, as xorriso finds it.
    std::string const found = runText("xorriso -indev " + image + " -find / -type f").text;
    std::regex const named("(^|\n)([A-Z0-9]+\\.[A-Z0-9]+) ");
    // xorriso prints each path in quotes, and searching with both quotes makes the whole path
    // match, not a part of one.
    for (std::sregex_iterator at(readme.begin(), readme.end(), named), end; at != end; ++at)
        EXPECT_NE(found.find("'/" + (*at)[2].str() + "'"), std::string::npos) << (*at)[2].str() << "\n" << found;
    Outcome archive = runText("7z l " + image);
    EXPECT_EQ(archive.status, 0) << archive.text;
    // The last name is not a file in the tree: 7z makes it up for the El Torito boot image.
    for (char const* name : { "README.TXT", "KERNEL.MAP", "BOOTLDR.SYS", "[BOOT]/Boot-1.44M.img" })
        EXPECT_NE(archive.text.find(name), std::string::npos) << name << "\n" << archive.text;
    if (!haveTool("qemu-system-i386"))
        GTEST_SKIP() << "qemu-system-i386 is not installed";
    std::string const serial = bootInQemu(directory, { "-cdrom", image, "-boot", "d" });
    // The list is the floppy's, without BOOTLDR.SYS although the CD's tree holds it, because the
    // CD starts through the emulated floppy.
    EXPECT_NE(serial.find("Korvane boot medium\r\nFiles:\r\n  KERNEL.MAP\r\n  README.TXT\r\nHalted"), std::string::npos)
        << serial;
}

TEST_F(InstallOracleTest, theUsbDriveKeepsItsTableAndFileSystemAndBoots)
{
    std::string const image = directory + "/stick.img";
    ASSERT_EQ(runText("truncate -s 48M " + image).status, 0);
    // Sector 2048 times 512 bytes is 1 MiB, which is why mtools gets the partition as "@@1M"
    // below.
    ASSERT_EQ(runText("echo 'start=2048, type=6' | sfdisk -q " + image).status, 0);
    // --offset places the file system inside the partition, and -h records the 2048 sectors before
    // it in the boot sector.
    ASSERT_EQ(runText("mkfs.fat -F 16 --offset 2048 -h 2048 " + image).status, 0);
    // Taken before the install and compared afterwards, so a changed start, size, type or active
    // flag would show.
    std::string const tableBefore = runText("sfdisk --json " + image).text;
    Outcome written = install({ "install", "usb", "--drive:" + image });
    ASSERT_EQ(written.status, 0) << written.text;
    EXPECT_EQ(lastLine(written.text), "[Done] The USB drive is written. Korvane can now start from this medium.")
        << written.text;
    EXPECT_EQ(runText("sfdisk --json " + image).text, tableBefore);
    std::string const partition = directory + "/partition.img";
    // fsck.fat expects the volume at the start of its file, so the partition is copied out from
    // sector 2048 on.
    ASSERT_EQ(runText("dd if=" + image + " of=" + partition + " bs=512 skip=2048 status=none").status, 0);
    Outcome check = runText("fsck.fat -n " + partition);
    EXPECT_EQ(check.status, 0) << check.text;
    Outcome listing = runText("mdir -a -i " + image + "@@1M ::");
    EXPECT_NE(listing.text.find("BOOTLDR  SYS"), std::string::npos) << listing.text;
    EXPECT_NE(listing.text.find("KERNEL   MAP"), std::string::npos) << listing.text;
    EXPECT_EQ(runText("mtype -i " + image + "@@1M ::/BOOTLDR.SYS").text,
              readText(KORVANE_LAUNCHER_SOURCE "/medium/BOOTLDR.SYS"));
    if (!haveTool("qemu-system-i386"))
        GTEST_SKIP() << "qemu-system-i386 is not installed";
    std::string const serial = bootInQemu(directory,
                                          { "-drive", "file=" + image + ",format=raw,if=ide", "-boot", "c" });
    EXPECT_EQ(serial,
              "Korvane boot medium\r\nFiles:\r\n  BOOTLDR.SYS\r\n  KERNEL.MAP\r\n"
              "Halted: this medium carries no kernel to start.\r\n");
}
