// choice without something to run: it says why and ends with 0, before any host
// kernel starts. A bad command line ends it with 2, also before anything starts.
#include "hostkernel/tests/support/HostProgram.h"
#include "testsupport/ScratchDir.h"
#include "tools/packet/PacketWriter.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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
// started the host would never end: it is stopped after a while.
// The keyboard gives the input's lines; program is choice-bare unless given.
Outcome runChoice(std::string const& directory, std::vector<std::string> const& arguments = {},
                  std::string const& input = "", std::string const& program = KORVANE_CHOICE_BARE)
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
        if (choice.wait(30))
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
