// choice without something to run: it says why and ends with 0, before any host
// kernel starts. A bad command line ends it with 2, also before anything starts.
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"
#include "hostkernel/tests/support/HostProgram.h"
#include "hostkernel/tests/support/MachineBoot.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"
#include "tools/packet/PacketWriter.h"

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Outcome {
    int status;
    std::string output;
    std::string errors;
};

std::string readText(std::string const& path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

void writeFile(std::string const& path, std::vector<uint8_t> const& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), long(bytes.size()));
}

// Runs choice-bare in the directory with the arguments; its exit status (-1 when
// it did not end by itself), standard output and standard error. A choice that
// started the host and does not end is stopped after the time limit.
// The keyboard gives the input's lines; program is choice-bare unless given.
Outcome runChoice(std::string const& directory, std::vector<std::string> const& arguments = {},
                  std::string const& input = "", std::string const& program = KORVANE_CHOICE_BARE,
                  int limitSeconds = 30)
{
    std::string const outputPath = directory + "/stdout";
    std::string const errorsPath = directory + "/stderr";
    std::string const inputPath = directory + "/stdin";
    std::ofstream(inputPath, std::ios::binary) << input;
    int const output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int const errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int const keyboard = open(inputPath.c_str(), O_RDONLY);
    int status = -1;
    {
        HostProgram choice(program, arguments, { output, errors, directory, keyboard });
        if (choice.wait(limitSeconds))
            status = choice.status();
    }
    close(output);
    close(errors);
    close(keyboard);
    std::remove(inputPath.c_str());
    Outcome outcome { status, readText(outputPath), readText(errorsPath) };
    std::remove(outputPath.c_str());
    std::remove(errorsPath.c_str());
    return outcome;
}

std::vector<uint8_t> textItem(std::string const& text);

class ChoiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch.made()); }
    // A chooser packet and an add-on packet file: with --packet, choice would start the host.
    void writeRunnableSetUp()
    {
        std::string error;
        writeFile(directory + "/choice.dat", PacketWriter::datPacket({ { 10000, { 'K' } } }, error));
        std::vector<uint8_t> packet = PacketWriter::addonPacket({ { "autostart.ini", {} } }, error);
        ASSERT_FALSE(packet.empty()) << error;
        writeFile(directory + "/system.packet", packet);
    }
    TestKit::ScratchDir const scratch { "choice-test" };
    std::string const directory = scratch.path();
};

}

TEST_F(ChoiceTest, withoutItsChooserPacketItReportsTheDamageAndEnds)
{
    Outcome outcome = runChoice(directory);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.errors.find("ERROR - Essential DAT packet not found"), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find("basic DAT packet missing"), std::string::npos);
}

TEST_F(ChoiceTest, withNothingToRunOrInstallItShowsItemOneHundredAndOne)
{
    std::string error;
    std::vector<uint8_t> packet = PacketWriter::datPacket(
        { { 100, { 'O', 'o', 'p', 's' } }, { 101, { 'n', 'o', 't', 'h', 'i', 'n', 'g' } } }, error);
    writeFile(directory + "/choice.dat", packet);
    Outcome outcome = runChoice(directory);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "Oops\nnothing\n");
}

TEST_F(ChoiceTest, helpPrintsTheUsageOfEveryOptionAndStartsNothing)
{
    writeRunnableSetUp();
    Outcome outcome = runChoice(directory,
                                { "--packet", directory + "/system.packet", "--log", directory + "/run.log", "--drive",
                                  directory + "/missing.img", "--help", "run" });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.output.rfind("Usage: choice ", 0), 0u) << outcome.output;
    for (char const* option : { "--packet FILE", "--log FILE", "--logs DIR", "--boot-flags N", "--drive FILE",
                                "--volume DIR", "--machine FILE", "--pci-dump FILE", "--headless", "--viewer", "--help",
                                "run", "install", "logs HOSTFILE|log" })
        EXPECT_NE(outcome.output.find(option), std::string::npos) << option;
    EXPECT_NE(access((directory + "/run.log").c_str(), F_OK), 0);
}

TEST_F(ChoiceTest, aBadCommandLineIsRefusedWithStatusTwoBeforeAnythingStarts)
{
    writeRunnableSetUp();
    std::string const image = directory + "/image.img";
    writeFile(image, std::vector<uint8_t>(512, 0));
    std::string const unreadable = directory + "/unreadable.img";
    writeFile(unreadable, std::vector<uint8_t>(512, 0));
    chmod(unreadable.c_str(), 0);
    // The same file by other names; files too small for a block or too large for 32-bit block numbers.
    std::string const hardLink = directory + "/hardlink.img";
    std::string const symLink = directory + "/symlink.img";
    ASSERT_EQ(link(image.c_str(), hardLink.c_str()), 0);
    ASSERT_EQ(symlink(image.c_str(), symLink.c_str()), 0);
    std::string const empty = directory + "/empty.img";
    std::string const tooShort = directory + "/short.img";
    std::string const huge = directory + "/huge.img";
    writeFile(empty, {});
    writeFile(tooShort, std::vector<uint8_t>(511, 0));
    writeFile(huge, {});
    bool const sparse = truncate64(huge.c_str(), off64_t(0x100000000ll * 512)) == 0;
    std::string const sameAsImage = ": the same drive as " + image + " given before";
    std::string const machine = directory + "/machine.ini";
    std::string const badMachine = directory + "/bad.ini";
    writeFile(machine, textItem("machine = pc\n[ide]\nprimary.master = " + image + "\n"));
    writeFile(badMachine, textItem("machine = pc\n[ahci 4]\nport0 = " + directory + "/missing.img\n"));
    struct Case {
        std::vector<std::string> arguments;
        std::string problem;
    };
    std::vector<Case> cases = {
        { { "--bogus" }, "unknown option: --bogus" },
        { { "-h", "run" }, "unknown option: -h" },
        { { "run", "--drive" }, "--drive needs a value" },
        { { "--volume", "--drive", image }, "--volume needs a value" },
        { { "--boot-flags", "12abc" }, "--boot-flags takes a 32-bit number, not 12abc" },
        { { "--drive", image, "--drive", directory + "/missing.img" },
          "drive " + directory + "/missing.img: No such file or directory" },
        { { "--drive", directory }, "drive " + directory + ": neither an image file nor a block device" },
        { { "--volume", directory + "/missing" }, "volume " + directory + "/missing: No such file or directory" },
        { { "--volume", directory, "--volume", image }, "volume " + image + ": not a directory" },
        { { "--logs", "--drive", image }, "--logs needs a value" },
        { { "--logs", image }, "logs " + image + ": not a directory" },
        { { "--logs", directory + "/missing/logs" }, "logs " + directory + "/missing/logs: No such file or directory" },
        { { "--viewer", "run", "--headless" }, "--headless and --viewer exclude each other" },
        { { "--drive", image, "--drive", image }, "drive " + image + sameAsImage },
        { { "--drive", image, "--drive", hardLink }, "drive " + hardLink + sameAsImage },
        { { "--drive", image, "--drive", symLink }, "drive " + symLink + sameAsImage },
        { { "--drive", empty }, "drive " + empty + ": smaller than one block of 512 bytes" },
        { { "--drive", tooShort }, "drive " + tooShort + ": smaller than one block of 512 bytes" },
        { { "--machine", machine, "--drive", image },
          "--machine runs the disks its file names; it takes no --drive or --volume" },
        { { "--volume", directory, "--machine", machine },
          "--machine runs the disks its file names; it takes no --drive or --volume" },
        { { "--pci-dump", directory + "/dump.txt" }, "--pci-dump needs --machine" },
        { { "--machine", machine, "--pci-dump", directory }, "--pci-dump " + directory + ": not a plain file" },
        { { "--machine", badMachine },
          badMachine + ": [ahci 4] port0 " + directory + "/missing.img: No such file or directory" },
        // The log writer's argument becomes a line of the loader's start file.
        { { "logs" }, "\"logs\" takes a host file such as C:\\KORVLOGS.TXT, or log" },
        { { "logs", "C:\\A.TXT\r\n[korvane.exe]" },
          "\"logs\" takes one line of printable characters, not \"C:\\A.TXT\r\n[korvane.exe]\"" },
        { { "logs", " log" }, "\"logs\" takes one line of printable characters, not \" log\"" },
        { { "logs", "log", "run" }, "\"logs\" takes one word after it, not \"run\"" },
    };
    if (sparse)
        cases.push_back(
            { { "--drive", huge },
              "drive " + huge + ": 4294967296 blocks of 512 bytes, more than the 4294967295 blocks a drive may have" });
    // Root opens any file whatever its mode.
    if (geteuid() != 0)
        cases.push_back({ { "--drive", unreadable }, "drive " + unreadable + ": Permission denied" });
    for (Case const& bad : cases) {
        std::vector<std::string> arguments = { "--packet", directory + "/system.packet", "--log",
                                               directory + "/run.log" };
        arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
        Outcome outcome = runChoice(directory, arguments);
        EXPECT_EQ(outcome.status, 2) << bad.problem;
        EXPECT_EQ(outcome.errors, "choice: " + bad.problem + "\nTry 'choice --help'.\n");
        EXPECT_EQ(outcome.output, "");
        EXPECT_NE(access((directory + "/run.log").c_str(), F_OK), 0) << "the host started for " << bad.problem;
        std::remove((directory + "/run.log").c_str());
    }
    // QEMU's devices without QEMU: the package is named.
    std::string const path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", directory.c_str(), 1);
    Outcome outcome = runChoice(directory, { "--packet", directory + "/system.packet", "--machine", machine });
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.errors,
              "choice: --machine " + machine
                  + ": its devices need qemu-system-i386, which is not installed (Debian package qemu-system-x86)\n"
                    "Try 'choice --help'.\n");
}

// Every file choice is given is looked at before it is opened: a FIFO without a
// writer, a socket, a character device or a directory in a file's place is refused
// with status 2 and a line, never waited on or read as if it were the file.
TEST_F(ChoiceTest, aFileOfTheWrongKindIsRefusedBeforeItIsOpened)
{
    writeRunnableSetUp();
    std::string const image = directory + "/image.img";
    writeFile(image, std::vector<uint8_t>(512, 0));
    std::string const fifo = directory + "/fifo";
    std::string const socketPath = directory + "/socket";
    std::string const folder = directory + "/folder";
    std::string const machine = directory + "/machine.ini";
    struct Leftovers {
        std::vector<std::string> files;
        std::string folder;
        ~Leftovers()
        {
            for (std::string const& file : files)
                std::remove(file.c_str());
            rmdir(folder.c_str());
        }
    } const leftovers { { fifo, socketPath }, folder };
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    int const listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
    close(listener);

    struct Kind {
        char const* name;
        std::string path;
    };
    Kind const kinds[] = {
        { "FIFO", fifo }, { "socket", socketPath }, { "character device", "/dev/null" }, { "directory", folder }
    };
    // What a role makes of the path: choice's arguments (the machine file written
    // first when the role is inside it), the line it must say, whether a directory
    // is what it takes.
    struct Role {
        char const* name;
        std::string machineText;
        std::vector<std::string> arguments;
        std::string problem;
        bool takesDirectory;
    };
    auto roles = [&](std::string const& path) {
        return std::vector<Role> {
            { "machine file", "", { "--machine", path }, path + ": not a plain file", false },
            { "disk image",
              "machine = pc\n[ide]\nprimary.master = " + path + "\n",
              { "--machine", machine },
              machine + ": [ide] primary.master " + path + ": neither an image file nor a block device",
              false },
            { "read-only disk image",
              "machine = pc\n[ahci 4]\nport0 = " + path + "\nport0.readonly = yes\n",
              { "--machine", machine },
              machine + ": [ahci 4] port0 " + path + ": neither an image file nor a block device",
              false },
            { "bad-sector map",
              "machine = pc\n[ide]\nprimary.master = " + image + "\nprimary.master.badsectors = " + path + "\n",
              { "--machine", machine },
              machine + ": [ide] primary.master " + image + ": its bad-sector map " + path + ": not a plain file",
              false },
            { "drive", "", { "--drive", path }, "drive " + path + ": neither an image file nor a block device", false },
            { "volume", "", { "--volume", path }, "volume " + path + ": not a directory", true },
            { "log", "", { "--log", path }, "log " + path + ": not a plain file", false },
            { "packet", "", { "--packet", path }, "packet " + path + ": not a plain file", false },
        };
    };
    for (Kind const& kind : kinds) {
        for (Role const& role : roles(kind.path)) {
            if (role.takesDirectory && kind.path == folder)
                continue;
            std::string const what = std::string(kind.name) + " as the " + role.name;
            if (!role.machineText.empty())
                writeFile(machine, textItem(role.machineText));
            std::vector<std::string> arguments = { "--packet", directory + "/system.packet", "--log",
                                                   directory + "/run.log" };
            arguments.insert(arguments.end(), role.arguments.begin(), role.arguments.end());
            Outcome const outcome = runChoice(directory, arguments);
            EXPECT_EQ(outcome.status, 2) << what;
            EXPECT_EQ(outcome.errors, "choice: " + role.problem + "\nTry 'choice --help'.\n") << what;
            EXPECT_NE(access((directory + "/run.log").c_str(), F_OK), 0) << "the host started for " << what;
            std::remove((directory + "/run.log").c_str());
        }
    }
}

namespace {

std::vector<uint8_t> textItem(std::string const& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A copy of choice-bare in the directory carrying the chooser packet and the
// installer and add-on packets asked for.
std::string choiceWith(std::string const& directory, bool installer, bool addon,
                       std::vector<PacketWriter::DatItem> installerItems = {})
{
    std::ifstream in(KORVANE_CHOICE_BARE, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packets;
    packets.push_back({ 0x12345673,
                        PacketWriter::datPacket({ { 100, textItem("Oops") },
                                                  { 101, textItem("nothing") },
                                                  { 102, textItem("Start %s") },
                                                  { 103, textItem("Run %s") },
                                                  { 104, textItem("Install") },
                                                  { 105, textItem("Quit") },
                                                  { 106, textItem("%s runs here") },
                                                  { 107, textItem("or not") },
                                                  { 10000, textItem("Korvane") } },
                                                error) });
    if (installer) {
        installerItems.push_back({ 1000, textItem("The installer") });
        installerItems.push_back({ 1004, textItem("Leave") });
        packets.push_back({ 0x54534E49, PacketWriter::datPacket(installerItems, error) });
    }
    if (addon)
        packets.push_back({ 0x4E4F4441, PacketWriter::addonPacket({ { "autostart.ini", {} } }, error) });
    EXPECT_TRUE(PacketWriter::appendPackets(file, packets, error)) << error;
    std::string const path = directory + "/choice";
    writeFile(path, file);
    chmod(path.c_str(), 0755);
    return path;
}

}

TEST_F(ChoiceTest, theChooserDecidesByThePacketsItCarriesAndTheCommandLine)
{
    struct Case {
        bool installer, addon;
        std::vector<std::string> words;
        std::string keys;
        bool chooserShown, installerShown;
    };
    std::string const chooser
        = "== Start Korvane ==\nKorvane runs here\nor not\n  [r] Run Korvane\n  [i] Install\n  [q] Quit\n";
    std::string const installer = "== The installer ==";
    for (Case const& c : {
             Case { true, true, {}, "q\n", true, false },
             Case { true, true, {}, "esc\n", true, false },
             Case { true, true, {}, "i\n", true, true },
             Case { true, true, { "run", "now" }, "q\n", true, false }, // the whole command line counts
             Case { true, true, { "install" }, "", false, true },
             Case { true, false, {}, "", false, true },
             Case { true, false, { "run" }, "", false, true },
         }) {
        std::string const program = choiceWith(directory, c.installer, c.addon);
        Outcome outcome = runChoice(directory, c.words, c.keys, program);
        std::string const what = ::testing::PrintToString(c.words) + " keys " + c.keys;
        EXPECT_EQ(outcome.status, 0) << what;
        EXPECT_EQ(outcome.output.find(chooser) != std::string::npos, c.chooserShown) << what << outcome.output;
        EXPECT_EQ(outcome.output.find(installer) != std::string::npos, c.installerShown) << what << outcome.output;
        EXPECT_EQ(outcome.output.find("[x] Leave") != std::string::npos, c.installerShown) << what;
    }
}

TEST_F(ChoiceTest, installerWordsWriteTheMediumOrNothingAtAll)
{
    std::string const medium = directory + "/medium.img";
    // Without an installer the words are refused and the system is not run.
    Outcome outcome = runChoice(directory, { "install", "floppy", medium }, "", choiceWith(directory, false, true));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.errors.find("carries no installer"), std::string::npos) << outcome.errors;
    EXPECT_NE(access(medium.c_str(), F_OK), 0);
    // A system area that is not whole sectors: the builder fails and nothing is written.
    std::string const program = choiceWith(directory, true, true,
                                           { { 10002, std::vector<uint8_t>(700, 0) },
                                             { 5000, textItem("A.TXT") },
                                             { 1031, textItem("The CD image cannot be prepared.") } });
    for (char const* medium_kind : { "floppy", "iso" }) {
        outcome = runChoice(directory, { "install", medium_kind, medium }, "", program);
        EXPECT_EQ(outcome.status, 1) << medium_kind;
        EXPECT_NE(access(medium.c_str(), F_OK), 0) << medium_kind;
    }
    EXPECT_NE(outcome.errors.find("The CD image cannot be prepared."), std::string::npos) << outcome.errors;
    // Words without their target are a bad command line.
    for (std::vector<std::string> words :
         { std::vector<std::string> { "install", "iso" }, std::vector<std::string> { "install", "usb", medium } }) {
        outcome = runChoice(directory, words, "", program);
        EXPECT_EQ(outcome.status, 2) << ::testing::PrintToString(words);
        EXPECT_NE(access(medium.c_str(), F_OK), 0);
    }
}

TEST_F(ChoiceTest, theModeWordSwitchesMediaOff)
{
    struct Case {
        char const* mode;
        std::vector<std::string> available; // the buttons that stay
        std::vector<std::string> off;
    };
    for (Case const& c :
         { Case { "floppy", { "[f] Floppy\n" }, { "[c] CD (not available)", "CDs: Off" } },
           Case { "cd", { "[c] CD\n" }, { "[f] Floppy (not available)", "Floppies: Off", "Sticks: Off" } },
           Case { "usb", {}, { "[f] Floppy (not available)", "[c] CD (not available)", "CDs: Off" } },
           Case { "all", { "[f] Floppy\n", "[c] CD\n" }, { "Off" } } }) {
        std::string const program = choiceWith(directory, true, false,
                                               { { 999, textItem(c.mode) },
                                                 { 1080, textItem("Off") },
                                                 { 1033, textItem("Floppies") },
                                                 { 1034, textItem("CDs") },
                                                 { 1073, textItem("Sticks") },
                                                 { 1035, textItem("Floppy") },
                                                 { 1036, textItem("CD") },
                                                 { 1052, textItem("Stick") } });
        Outcome outcome = runChoice(directory, {}, "", program);
        EXPECT_EQ(outcome.status, 0) << c.mode;
        for (std::string const& shown : c.available)
            EXPECT_NE(outcome.output.find(shown), std::string::npos) << c.mode << ": " << shown << "\n"
                                                                     << outcome.output;
        for (std::string const& shown : c.off)
            EXPECT_EQ(outcome.output.find(shown) != std::string::npos, std::string(c.mode) != "all")
                << c.mode << ": " << shown << "\n"
                << outcome.output;
    }
}

namespace {

constexpr size_t imageBytes = 1024 * 1024;

// Bytes that differ from image to image and from sector to sector.
std::vector<uint8_t> pattern(size_t bytes, uint8_t seed)
{
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = uint8_t(i * 31 + (i >> 9) * 7 + seed);
    return data;
}

// A program in QEMU's place on PATH for as long as the object lives: a shell
// script of the lines given.
class QemuStandIn {
public:
    QemuStandIn(std::string const& directory, std::string const& lines)
        : m_bin(directory + "/bin")
    {
        mkdir(m_bin.c_str(), 0755);
        std::string const script = m_bin + "/qemu-system-i386";
        writeFile(script, textItem("#!/bin/sh\n" + lines));
        chmod(script.c_str(), 0755);
        char const* const path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        setenv("PATH", (m_bin + ":" + m_oldPath).c_str(), 1);
    }
    ~QemuStandIn() { setenv("PATH", m_oldPath.c_str(), 1); }
    QemuStandIn(QemuStandIn const&) = delete;
    QemuStandIn& operator=(QemuStandIn const&) = delete;

private:
    std::string m_bin;
    std::string m_oldPath;
};

// A machine file with an IDE disk with bad sectors and a read-only AHCI disk, and
// its images (1 MiB each, their bytes by the seed) and map, in the directory.
struct MachineFiles {
    std::string readWrite;
    std::string readOnly;
    std::string map;
    std::string machine;
};

MachineFiles writeMachine(std::string const& directory, uint8_t seed)
{
    MachineFiles files { directory + "/rw.img", directory + "/ro.img", directory + "/bad.map",
                         directory + "/machine.ini" };
    writeFile(files.readWrite, pattern(imageBytes, seed));
    writeFile(files.readOnly, pattern(imageBytes, uint8_t(seed + 1)));
    writeFile(files.map,
              textItem("# Rescue map\n0x00000000 +\n0x00000000 0x00000400 +\n0x00000400 0x00000200 -\n"
                       "0x00000600 0x000FFA00 +\n"));
    writeFile(files.machine,
              textItem("machine = pc\n[ide]\nprimary.master = " + files.readWrite + "\nprimary.master.badsectors = "
                       + files.map + "\n[ahci 4]\nport0 = " + files.readOnly + "\nport0.readonly = yes\n"));
    return files;
}

// The real QEMU's path, empty when it is not installed.
std::string realQemu()
{
    std::string path = TestKit::runCommand("command -v qemu-system-i386").output;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    return path;
}

}

// An output of choice (its log, the PCI dump) never lands on a file it was given
// to read, whatever name or link leads there, nor in a given volume: status 2
// before anything runs, a line naming both, every input as it was and nothing made.
TEST_F(ChoiceTest, anOutputOnAnInputIsRefusedNamingBoth)
{
    writeRunnableSetUp();
    std::string const marker = directory + "/qemu-started";
    QemuStandIn const qemu(directory, "touch " + TestKit::shellQuote(marker) + "\nexit 1\n");
    std::string const packet = directory + "/system.packet";
    MachineFiles const files = writeMachine(directory, 1);
    std::string const& readWrite = files.readWrite;
    std::string const& readOnly = files.readOnly;
    std::string const& map = files.map;
    std::string const& machine = files.machine;
    std::string const symLink = directory + "/ro-symlink.img";
    std::string const hardLink = directory + "/ro-hardlink.img";
    std::string const drive = directory + "/drive.img";
    std::string const volume = directory + "/volume";
    std::string const inVolume = volume + "/file.txt";
    std::string const newInVolume = volume + "/new.log";
    // A link to a file not yet there, in the volume.
    std::string const linkIntoVolume = directory + "/into-volume.log";
    std::string const madeThroughLink = volume + "/linked.log";
    // A packet whose default log ("PACKET.log") is a drive.
    std::string const otherPacket = directory + "/other.packet";
    std::string const otherLog = otherPacket + ".log";
    std::string const log = directory + "/run.log";
    ASSERT_EQ(symlink(readOnly.c_str(), symLink.c_str()), 0);
    ASSERT_EQ(link(readOnly.c_str(), hardLink.c_str()), 0);
    writeFile(drive, pattern(imageBytes, 3));
    ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
    writeFile(inVolume, textItem("a file of the volume\n"));
    ASSERT_EQ(symlink(madeThroughLink.c_str(), linkIntoVolume.c_str()), 0);
    std::ifstream packetIn(packet, std::ios::binary);
    writeFile(otherPacket, std::vector<uint8_t>(std::istreambuf_iterator<char>(packetIn), {}));
    writeFile(otherLog, pattern(imageBytes, 4));
    std::vector<std::string> const inputs = { packet, readWrite, readOnly,    map,     machine,
                                              drive,  inVolume,  otherPacket, otherLog };
    std::vector<std::string> before;
    for (std::string const& input : inputs)
        before.push_back(readText(input));

    std::string const image = ": the same file as the disk image ";
    std::string const readWriteRole = image + readWrite + " of [ide] primary.master";
    std::string const readOnlyRole = image + readOnly + " of [ahci 4] port0";
    std::string const mapRole = ": the same file as the bad-sector map " + map + " of [ide] primary.master";
    std::string const machineRole = ": the same file as the machine file " + machine;
    std::string const packetRole = ": the same file as the packet " + packet;
    struct Case {
        std::vector<std::string> arguments;
        std::string problem;
    };
    std::vector<Case> cases = {
        { { "--log", drive, "--drive", drive }, "log " + drive + ": the same file as drive " + drive },
        { { "--log", inVolume, "--volume", volume }, "log " + inVolume + ": inside volume " + volume },
        { { "--log", newInVolume, "--volume", volume }, "log " + newInVolume + ": inside volume " + volume },
        { { "--log", linkIntoVolume, "--volume", volume }, "log " + linkIntoVolume + ": inside volume " + volume },
        { { "--log", packet }, "log " + packet + packetRole },
        { { "--packet", otherPacket, "--drive", otherLog },
          "log " + otherLog + ": the same file as drive " + otherLog },
        { { "--log", log, "--machine", machine, "--pci-dump", log },
          "--pci-dump " + log + ": the same file as the log " + log },
    };
    // The machine's files, and the packet, under either output.
    for (char const* output : { "--log", "--pci-dump" }) {
        std::string const name = std::string(output) == "--log" ? "log " : "--pci-dump ";
        for (auto const& [path, role] : std::vector<std::pair<std::string, std::string>> {
                 { machine, machineRole },
                 { readWrite, readWriteRole },
                 { readOnly, readOnlyRole },
                 { symLink, readOnlyRole },
                 { hardLink, readOnlyRole },
                 { map, mapRole },
                 { packet, packetRole },
             }) {
            std::vector<std::string> arguments = { "--machine", machine, output, path };
            if (name != "log ")
                arguments.insert(arguments.end(), { "--log", log });
            cases.push_back({ arguments, name + path + role });
        }
    }
    for (Case const& c : cases) {
        std::vector<std::string> arguments = { "--packet", packet };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Outcome const outcome = runChoice(directory, arguments);
        EXPECT_EQ(outcome.status, 2) << c.problem;
        EXPECT_EQ(outcome.errors, "choice: " + c.problem + "\nTry 'choice --help'.\n");
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_TRUE(readText(inputs[i]) == before[i]) << inputs[i] << " changed for " << c.problem;
        for (std::string const& made : { log, newInVolume, madeThroughLink, marker })
            EXPECT_NE(access(made.c_str(), F_OK), 0) << made << " is there after " << c.problem;
        for (std::string const& made : { log, newInVolume, madeThroughLink })
            std::remove(made.c_str());
    }
}

namespace {

// The files' digests, one line each, by one sha256sum (quick on large images under
// the emulator too).
std::string digests(std::vector<std::string> const& paths)
{
    std::string command = "sha256sum";
    for (std::string const& path : paths)
        command += " " + TestKit::shellQuote(path);
    return TestKit::runCommand(command + " 2>&1").output;
}

// The path with every link resolved, as the kernel names a file.
std::string resolved(std::string const& path)
{
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

}

// An output never reaches a file choice was given to read by another layer: a loop
// device over a drive's or a machine disk's image, the file system mounted from a
// drive, a bind mount of a part of a volume, a hard link made outside a volume, the
// program file itself (it carries the packets), or a logs directory that holds a
// link to an input or lies in a volume. Each is refused with status 2 before
// anything runs, with a line naming both; no input changes and nothing is made.
// The rows with loop devices and mounts need root.
TEST_F(ChoiceTest, anOutputIsRefusedWhateverLayerLeadsToAnInput)
{
    using HostDeviceTest::LoopDevice;
    using HostDeviceTest::Mount;
    writeRunnableSetUp();
    std::string const marker = directory + "/qemu-started";
    QemuStandIn const qemu(directory, "touch " + TestKit::shellQuote(marker) + "\nexit 1\n");
    std::string const packet = directory + "/system.packet";
    MachineFiles const files = writeMachine(directory, 9);
    // A drive of the size users copy, with a file system of a kind this kernel mounts.
    std::string const drive = directory + "/d.img";
    ASSERT_EQ(TestKit::runCommand("truncate -s 64M " + TestKit::shellQuote(drive)).status, 0);
    std::string const volume = directory + "/volume";
    std::string const inVolume = volume + "/file.txt";
    std::string const inSub = volume + "/sub/g.txt";
    ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((volume + "/sub").c_str(), 0755), 0);
    writeFile(inVolume, textItem("a file of the volume\n"));
    writeFile(inSub, textItem("a file deeper in the volume\n"));
    std::string const hardLink = directory + "/hl.log";
    ASSERT_EQ(link(inVolume.c_str(), hardLink.c_str()), 0);
    // choice itself, a copy that may be lost.
    std::string const program = directory + "/choice-copy";
    TestKit::runCommand("cp " + TestKit::shellQuote(KORVANE_CHOICE_BARE) + " " + TestKit::shellQuote(program));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    // A logs directory with a service's log name linked to the machine's disk.
    std::string const linkedLogs = directory + "/linked-logs";
    ASSERT_EQ(mkdir(linkedLogs.c_str(), 0755), 0);
    ASSERT_EQ(link(files.readWrite.c_str(), (linkedLogs + "/korvane.log").c_str()), 0);

    struct Row {
        std::string reachedBy;
        std::vector<std::string> arguments;
        std::string problem;
        bool ownProgram; // run the copy of choice, not choice-bare
    };
    std::vector<Row> rows = {
        { "a hard link outside the volume",
          { "--volume", volume, "--log", hardLink },
          "log " + hardLink + ": has 2 links; its other names may be files given to be read",
          false },
        { "the program itself",
          { "--log", program },
          "log " + program + ": the same file as the program " + resolved(program),
          true },
        { "the program itself as the PCI dump",
          { "--machine", files.machine, "--log", directory + "/run.log", "--pci-dump", program },
          "--pci-dump " + program + ": the same file as the program " + resolved(program),
          true },
        { "--logs holding a link to a machine disk",
          { "--machine", files.machine, "--logs", linkedLogs },
          "logs " + linkedLogs + ": its file korvane.log is the same file as the disk image " + files.readWrite
              + " of [ide] primary.master",
          false },
        { "--logs in the volume",
          { "--volume", volume, "--logs", volume + "/logs" },
          "logs " + volume + "/logs: inside volume " + volume,
          false },
        { "--logs the volume itself",
          { "--volume", volume, "--logs", volume },
          "logs " + volume + ": inside volume " + volume,
          false },
    };
    std::vector<std::string> made = { volume + "/logs",       volume + "/sub/new.log", packet + ".log",
                                      directory + "/run.log", directory + "/logs",     marker };

    // Loop devices and mounts, made and removed by guards in the reverse order.
    std::unique_ptr<LoopDevice> driveLoop;
    std::unique_ptr<LoopDevice> diskLoop;
    Mount driveMount;
    Mount bindMount;
    std::string const mounted = directory + "/mnt";
    std::string const bound = directory + "/bind";
    if (geteuid() == 0) {
        driveLoop = std::make_unique<LoopDevice>(drive);
        diskLoop = std::make_unique<LoopDevice>(files.readOnly);
    }
    if (!driveLoop || driveLoop->path().empty() || diskLoop->path().empty()) {
        std::printf("[ SKIPPED ] rows with loop devices and mounts: they need root and losetup\n");
    } else {
        std::string const driveDevice = driveLoop->path();
        std::string const diskDevice = diskLoop->path();
        ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(bound.c_str(), 0755), 0);
        bool driveMounted = false;
        for (char const* format : { "mkfs.ext2 -q -F ", "mkfs.fat -n DRIVE " }) {
            driveMounted = driveMounted
                || (TestKit::runCommand(format + driveDevice + " >/dev/null 2>&1").status == 0
                    && driveMount.mount(driveDevice, mounted));
        }
        ASSERT_TRUE(driveMounted) << "neither ext2 nor FAT mounts here";
        ASSERT_TRUE(bindMount.mount(volume + "/sub", bound, "--bind"));
        std::string const loopMachine = directory + "/loop-machine.ini";
        writeFile(loopMachine, textItem("machine = pc\n[ahci 4]\nport0 = " + diskDevice + "\nport0.readonly = yes\n"));
        std::string const behindDisk = ": the same file as the image " + resolved(files.readOnly)
            + " behind the disk image " + diskDevice + " of [ahci 4] port0";
        rows.insert(
            rows.end(),
            {
                { "a loop device over the drive",
                  { "--drive", driveDevice, "--log", drive },
                  "log " + drive + ": the same file as the image " + resolved(drive) + " behind drive " + driveDevice,
                  false },
                { "a loop device over a machine disk",
                  { "--machine", loopMachine, "--log", files.readOnly },
                  "log " + files.readOnly + behindDisk,
                  false },
                { "a loop device over a machine disk, as the PCI dump",
                  { "--machine", loopMachine, "--log", directory + "/run.log", "--pci-dump", files.readOnly },
                  "--pci-dump " + files.readOnly + behindDisk,
                  false },
                { "the drive's mounted file system",
                  { "--drive", drive, "--log", mounted + "/x.log" },
                  "log " + mounted + "/x.log: on a file system stored on drive " + drive,
                  false },
                { "the file system mounted from the drive's device",
                  { "--drive", driveDevice, "--log", mounted + "/x.log" },
                  "log " + mounted + "/x.log: on a file system stored on drive " + driveDevice,
                  false },
                { "a bind mount of a part of the volume",
                  { "--volume", volume, "--log", bound + "/g.txt" },
                  "log " + bound + "/g.txt: inside volume " + volume,
                  false },
                { "a new file in a bind mount of a part of the volume",
                  { "--volume", volume, "--log", bound + "/new.log" },
                  "log " + bound + "/new.log: inside volume " + volume,
                  false },
                { "--logs a bind mount of a part of the volume",
                  { "--volume", volume, "--logs", bound },
                  "logs " + bound + ": inside volume " + volume,
                  false },
            });
        made.insert(made.end(), { mounted + "/x.log", mounted + "/logs", bound + "/logs" });
    }
    // Taken once every mount is made: a mount may mark its file system in use.
    std::vector<std::string> const inputs = { drive, files.readWrite, files.readOnly, inVolume, inSub, program };
    std::string const before = digests(inputs);
    for (Row const& row : rows) {
        std::vector<std::string> arguments = { "--packet", packet };
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        Outcome const outcome = runChoice(directory, arguments, "", row.ownProgram ? program : KORVANE_CHOICE_BARE);
        EXPECT_EQ(outcome.status, 2) << row.reachedBy;
        EXPECT_EQ(outcome.errors, "choice: " + row.problem + "\nTry 'choice --help'.\n") << row.reachedBy;
        EXPECT_EQ(digests(inputs), before) << row.reachedBy;
        for (std::string const& path : made) {
            EXPECT_NE(access(path.c_str(), F_OK), 0) << path << " is there: " << row.reachedBy;
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
}

// An output that cannot be written is refused with status 2 and the reason before
// the machine starts (QEMU is never run for it), and no log is left behind.
TEST_F(ChoiceTest, anOutputThatCannotBeWrittenIsRefusedBeforeTheMachineStarts)
{
    writeRunnableSetUp();
    // A user without rights runs choice here too: the directory and the inputs are readable by all.
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
    std::string const shared = directory + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    std::string const marker = shared + "/qemu-started";
    QemuStandIn const qemu(directory, "touch " + TestKit::shellQuote(marker) + "\nexit 1\n");
    std::string const packet = directory + "/system.packet";
    std::string const image = directory + "/ro.img";
    std::string const machine = directory + "/machine.ini";
    writeFile(image, pattern(imageBytes, 5));
    writeFile(machine,
              textItem("machine = pc\n[ide]\nprimary.master = " + image + "\nprimary.master.readonly = yes\n"));
    for (std::string const& file : { packet, image, machine, directory + "/choice.dat" })
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    std::string const loop = directory + "/loop";
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    std::string const locked = directory + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    std::string const log = shared + "/run.log";

    // Root writes anywhere: it runs choice as nobody for the lack of rights.
    bool const root = geteuid() == 0;
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> const cases = {
        { directory + "/missing/out.txt", "No such file or directory" },
        { loop, "Too many levels of symbolic links" },
        { locked + "/out.txt", "Permission denied" },
    };
    for (char const* output : { "--log", "--pci-dump" }) {
        bool const isLog = std::string(output) == "--log";
        for (Case const& c : cases) {
            std::vector<std::string> arguments = { "--packet", packet, "--machine", machine, output, c.path };
            if (!isLog)
                arguments.insert(arguments.end(), { "--log", log });
            std::string const expected = "choice: " + std::string(isLog ? "log " : "--pci-dump ") + c.path + ": "
                + c.reason + "\nTry 'choice --help'.\n";
            if (root && c.path.rfind(locked, 0) == 0) {
                std::string command = "cd " + TestKit::shellQuote(directory)
                    + " && setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
                if (HostProgram::emulated())
                    command += TestKit::shellQuote(KORVANE_HOST_EMULATOR) + " ";
                command += TestKit::shellQuote(KORVANE_CHOICE_BARE);
                for (std::string const& argument : arguments)
                    command += " " + TestKit::shellQuote(argument);
                TestKit::CommandResult const result = TestKit::runCommand(command + " </dev/null 2>&1");
                EXPECT_EQ(result.status, 2) << c.path;
                EXPECT_EQ(result.output, expected);
            } else {
                Outcome const outcome = runChoice(directory, arguments);
                EXPECT_EQ(outcome.status, 2) << c.path;
                EXPECT_EQ(outcome.errors, expected);
            }
            EXPECT_NE(access(marker.c_str(), F_OK), 0) << "QEMU started for " << output << " " << c.path;
            EXPECT_NE(access(log.c_str(), F_OK), 0) << "a log is left for " << output << " " << c.path;
            std::remove(marker.c_str());
            std::remove(log.c_str());
        }
    }
}

namespace {

// choice with its chooser asking on a pipe: the checks are done and nothing runs
// until press() gives the key.
class ChooserRun {
public:
    // user and group: whom it runs as (-1: as the test).
    ChooserRun(std::string const& directory, std::string const& program, std::vector<std::string> const& arguments,
               int user = -1, int group = -1)
        : m_output(directory + "/stdout")
        , m_errors(directory + "/stderr")
    {
        EXPECT_EQ(pipe2(m_keys, O_CLOEXEC), 0);
        int const output = ::open(m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int const errors = ::open(m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        HostProgramOptions options { output, errors, directory, m_keys[0] };
        options.user = user;
        options.group = group;
        m_choice = std::make_unique<HostProgram>(program, arguments, options);
        close(output);
        close(errors);
        close(m_keys[0]);
    }
    ~ChooserRun()
    {
        m_choice.reset();
        close(m_keys[1]);
    }
    ChooserRun(ChooserRun const&) = delete;
    ChooserRun& operator=(ChooserRun const&) = delete;

    // True once the chooser waits for its key.
    bool asks()
    {
        m_choice->waitUntil([&] { return readText(m_output).find("> ") != std::string::npos; }, 30);
        return !m_choice->ended() && readText(m_output).find("> ") != std::string::npos;
    }
    void press(std::string const& keys) { EXPECT_EQ(write(m_keys[1], keys.data(), keys.size()), ssize_t(keys.size())); }
    HostProgram& choice() { return *m_choice; }
    std::string errors() const { return readText(m_errors); }

private:
    std::string m_output;
    std::string m_errors;
    int m_keys[2] = { -1, -1 };
    std::unique_ptr<HostProgram> m_choice;
};

}

// What choice checked is what it uses. Inputs swapped for a FIFO or removed while
// the chooser asks (after the checks, before the system starts), and the PCI
// dump's path swapped as QEMU starts (after the dump was opened), neither hold nor
// stop the run: the machine comes up on the images checked, the dump lands in the
// file opened, and the start goes on to its first program. A packet that changes in
// place so that it no longer reads ends choice with status 1 and a line.
TEST_F(ChoiceTest, whatWasCheckedIsWhatIsUsed)
{
    std::string const qemu = realQemu();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (Debian package qemu-system-x86)";
    writeRunnableSetUp();
    std::string const program = choiceWith(directory, true, true);
    std::string const packet = directory + "/system.packet";
    MachineFiles const files = writeMachine(directory, 6);
    std::string const dump = directory + "/dump.txt";
    std::string const dumpOpened = directory + "/dump-opened.txt";
    std::string const log = directory + "/run.log";
    std::vector<uint8_t> const packetBytes = textItem(readText(packet));
    for (bool const fifo : { true, false }) {
        std::string const how = fifo ? "swapped for a FIFO" : "removed";
        auto swap = [&](std::string const& path) {
            return "rm -f " + TestKit::shellQuote(path) + (fifo ? " && mkfifo " + TestKit::shellQuote(path) : "");
        };
        // Fresh files where the run before left its FIFOs.
        for (std::string const& path :
             { packet, files.readWrite, files.readOnly, files.map, files.machine, dump, dumpOpened, log })
            std::remove(path.c_str());
        writeFile(packet, packetBytes);
        writeMachine(directory, 6);
        writeFile(dump, {});
        // The dump moved aside, where the test reads it, and its path swapped.
        std::string const moveDump = "mv -f " + TestKit::shellQuote(dump) + " " + TestKit::shellQuote(dumpOpened)
            + (fifo ? " && mkfifo " + TestKit::shellQuote(dump) : "");
        QemuStandIn const standIn(directory, moveDump + "\nexec " + TestKit::shellQuote(qemu) + " \"$@\"\n");
        ChooserRun run(directory, program,
                       { "--packet", packet, "--machine", files.machine, "--log", log, "--logs", directory + "/logs",
                         "--pci-dump", dump, "--headless" });
        ASSERT_TRUE(run.asks()) << run.errors();
        for (std::string const& input : { packet, files.machine, files.readWrite, files.readOnly, files.map })
            ASSERT_EQ(TestKit::runCommand(swap(input)).status, 0) << input;
        run.press("r\n");
        // The start's last step looks for the first program, which this packet lacks.
        run.choice().waitUntil([&] { return readText(log).find("file not found: osexec.srv") != std::string::npos; },
                               60);
        std::string const said = readText(log);
        EXPECT_FALSE(run.choice().ended()) << how << ": " << run.errors() << said;
        EXPECT_NE(said.find("file not found: osexec.srv"), std::string::npos) << how << ": " << said;
        EXPECT_NE(said.find("machine: PCI 00:04.0"), std::string::npos) << how << ": " << said;
        EXPECT_EQ(readText(dumpOpened).rfind("00:00.0 ", 0), 0u) << how;
        struct stat status;
        EXPECT_EQ(lstat(dump.c_str(), &status) == 0 && S_ISFIFO(status.st_mode), fifo) << how;
        EXPECT_EQ(lstat(dump.c_str(), &status) == 0, fifo) << how;
    }
    // The packet overwritten in place once checked: it no longer reads when the system starts.
    std::remove(packet.c_str());
    writeFile(packet, packetBytes);
    ChooserRun run(directory, program, { "--packet", packet, "--log", log, "--headless" });
    ASSERT_TRUE(run.asks()) << run.errors();
    writeFile(packet, std::vector<uint8_t>(100, 0xFF));
    run.press("r\n");
    EXPECT_TRUE(run.choice().wait(30));
    EXPECT_EQ(run.choice().status(), 1);
    EXPECT_EQ(run.errors(), "choice: packet " + packet + ": add-on directory has no end inside the packet\n");
}

// A read-only drive swapped for a FIFO after its check (while the chooser asks)
// holds no thread of choice: run as an ordinary user (whose open of a FIFO it may
// not write waits for a writer), the drive is left out with a line in the log, the
// drive scan goes on, and the copy program, finding no drives, ends choice.
TEST_F(ChoiceTest, aDriveSwappedForAFifoAfterItsCheckIsLeftOutWithoutWaiting)
{
    std::string const missing = MachineBoot::missingTool({ { "mkfifo", "coreutils" } });
    if (!missing.empty())
        GTEST_SKIP() << missing;
    // The super-user's run is an ordinary user's: nobody's.
    int user = -1;
    int group = -1;
    if (geteuid() == 0) {
        passwd const* const nobody = getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "no user nobody to run choice as";
        user = int(nobody->pw_uid);
        group = int(nobody->pw_gid);
    }
    writeRunnableSetUp();
    std::string const program = choiceWith(directory, true, true);
    std::string const packet = directory + "/copy.packet";
    ASSERT_EQ(
        MachineBoot::writePacket(packet, MachineBoot::systemImages(), {}, "[copybench.exe]\r\narg1=sectorcopy\r\n"),
        "");
    std::string const drive = directory + "/drive.img";
    writeFile(drive, pattern(imageBytes, 3));
    // The user reads the scratch folder and writes the logs in a folder of its own.
    std::string const own = directory + "/own";
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
    for (std::string const& path : { packet, drive, program })
        ASSERT_EQ(chmod(path.c_str(), path == program ? 0755 : 0444), 0) << path;
    if (user >= 0) {
        ASSERT_EQ(chown(own.c_str(), uid_t(user), gid_t(group)), 0);
    }
    std::string const log = own + "/run.log";
    ChooserRun run(directory, program,
                   { "--packet", packet, "--drive", drive, "--log", log, "--logs", own + "/logs", "--headless" }, user,
                   group);
    ASSERT_TRUE(run.asks()) << run.errors();
    ASSERT_EQ(std::remove(drive.c_str()), 0);
    ASSERT_EQ(mkfifo(drive.c_str(), 0444), 0);
    run.press("r\n");
    EXPECT_TRUE(run.choice().wait(20)) << run.errors() << readText(log);
    std::string const said = readText(log);
    EXPECT_NE(said.find("(" + drive
                        + ") leads to another file than the one checked (neither an image file nor a block "
                          "device); it is left out"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("copybench: failed"), std::string::npos) << said;
}

// Two runs on one read-write image: QEMU refuses the second, and its reason is in
// choice's line, with the image named by its path.
TEST_F(ChoiceTest, qemuReasonIsInTheLine)
{
    std::string const qemu = realQemu();
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed (Debian package qemu-system-x86)";
    writeRunnableSetUp();
    std::string const image = directory + "/shared.img";
    std::string const machine = directory + "/machine.ini";
    writeFile(image, pattern(imageBytes, 8));
    writeFile(machine, textItem("machine = pc\n[ide]\nprimary.master = " + image + "\n"));
    struct stat status;
    ASSERT_EQ(stat(image.c_str(), &status), 0);
    // The other user: a QEMU of the test's own, holding the image's locks until it is ended.
    struct Holder {
        pid_t pid = -1;
        ~Holder()
        {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } holder;
    std::vector<std::string> words = { qemu,          "-S",
                                       "-display",    "none",
                                       "-nodefaults", "-no-user-config",
                                       "-machine",    "pc",
                                       "-drive",      "if=none,id=d0,format=raw,file=" + image,
                                       "-device",     "ide-hd,drive=d0,bus=ide.0" };
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    holder.pid = fork();
    if (holder.pid == 0) {
        int const nothing = ::open("/dev/null", O_RDWR);
        dup2(nothing, 0);
        dup2(nothing, 1);
        dup2(nothing, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ASSERT_GT(holder.pid, 0);
    // Its locks show in /proc/locks by the image's inode.
    std::string const inode = ":" + std::to_string(status.st_ino) + " ";
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (readText("/proc/locks").find(inode) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(readText("/proc/locks").find(inode), std::string::npos) << "QEMU took no lock on " << image;
    Outcome const outcome = runChoice(directory,
                                      { "--packet", directory + "/system.packet", "--machine", machine, "--log",
                                        directory + "/run.log", "--headless" });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.errors.rfind("choice: machine: QEMU ", 0), 0u) << outcome.errors;
    EXPECT_NE(outcome.errors.find("Failed to get \"write\" lock"), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find(image), std::string::npos) << outcome.errors;
}

// "logs FILE" whose log writer saves nothing (the host file is there already, or
// its folder is missing) ends choice with status 1 and the writer's reason on
// standard error; the file that was there stays as it was.
TEST_F(ChoiceTest, logsThatSaveNothingEndWithStatusOneAndTheWritersReason)
{
    std::string const volume = directory + "/volume";
    ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
    std::string const present = volume + "/KORVLOGS.TXT";
    writeFile(present, textItem("kept\n"));
    struct Case {
        std::string target;
        std::string reason;
    };
    for (Case const& c : {
             Case { "C:\\KORVLOGS.TXT", "error: could not create file, file already present: C:\\KORVLOGS.TXT" },
             Case { "C:\\MISSING\\KORVLOGS.TXT", "error: could not create file: C:\\MISSING\\KORVLOGS.TXT" },
         }) {
        Outcome const outcome = runChoice(directory,
                                          { "--volume", volume, "--log", directory + "/run.log", "--logs",
                                            directory + "/logs", "--headless", "logs", c.target },
                                          "", KORVANE_CHOICE, 120);
        EXPECT_EQ(outcome.status, 1) << c.target << "\n" << readText(directory + "/run.log");
        EXPECT_EQ(outcome.errors, "choice: the log writer failed: " + c.reason + "\n") << c.target;
    }
    EXPECT_EQ(readText(present), "kept\n");
    EXPECT_NE(access((volume + "/MISSING").c_str(), F_OK), 0);
}

// A log that loses its lines while the system runs: its small file system fills
// as copybench, the copy's program, starts (or its file is deleted). choice says
// at once on standard error which log and why, says it again when it ends, and
// ends with status 1; the copy itself goes on, and its target is right.
TEST_F(ChoiceTest, aLogThatLosesItsLinesIsSaidAndEndsChoiceWithStatusOne)
{
    std::string const source = directory + "/source.img";
    std::string const target = directory + "/target.img";
    ASSERT_EQ(TestKit::runCommand("head -c 64M /dev/urandom >" + TestKit::shellQuote(source) + " && truncate -s 64M "
                                  + TestKit::shellQuote(target))
                  .status,
              0);
    std::string const packet = directory + "/copy.packet";
    ASSERT_EQ(
        MachineBoot::writePacket(packet, MachineBoot::systemImages(), {}, "[copybench.exe]\r\narg1=sectorcopy\r\n"),
        "");
    // A file system of four pages: the log fills it long before its end.
    std::string const small = directory + "/small";
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    HostDeviceTest::Mount tmpfs;
    bool const full = geteuid() == 0 && tmpfs.mount("korvane-test", small, "-t tmpfs -o size=16k");
    if (!full)
        std::printf("[ SKIPPED ] the log on a full file system: a tmpfs needs root\n");
    struct Case {
        bool deleted; // else on the small file system
        std::string reason;
    };
    for (Case const& c : { Case { false, "No space left on device" }, Case { true, "the file was deleted" } }) {
        if (!c.deleted && !full)
            continue;
        std::string const log = (c.deleted ? directory : small) + "/run.log";
        std::string const errorsPath = directory + "/stderr";
        int const errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A fresh empty target.
        ASSERT_EQ(truncate64(target.c_str(), 0), 0);
        ASSERT_EQ(truncate64(target.c_str(), off64_t(64) << 20), 0);
        {
            HostProgram choice(KORVANE_CHOICE,
                               { "--packet", packet, "--drive", source, "--drive", target, "--log", log, "--logs",
                                 directory + "/logs", "--headless", "run" },
                               { -1, errors, directory });
            if (c.deleted) {
                choice.waitUntil([&] { return readText(log).find("Init VMem") != std::string::npos; }, 60);
                std::remove(log.c_str());
            }
            EXPECT_TRUE(choice.wait(300)) << c.reason;
            EXPECT_EQ(choice.status(), 1) << c.reason;
        }
        close(errors);
        EXPECT_EQ(readText(errorsPath),
                  "choice: log " + log + ": " + c.reason + "; the log is incomplete from here on\nchoice: log " + log
                      + " is incomplete (" + c.reason + ")\n");
        EXPECT_EQ(TestKit::runCommand("cmp " + TestKit::shellQuote(source) + " " + TestKit::shellQuote(target)).status,
                  0)
            << c.reason;
        std::remove(log.c_str());
    }
}
