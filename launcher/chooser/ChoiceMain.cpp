// choice: the Linux way into the system. It reads its chooser packet (appended
// to itself, or "choice.dat" beside it), looks at which packets it carries and
// either hands over to the host kernel to run the system, runs the installer
// that writes a boot medium, or asks which of the two on the terminal.
//
//   choice [--packet FILE] [--log FILE] [--logs DIR] [--boot-flags N] [--drive FILE]... [--volume DIR]...
//          [--machine FILE [--pci-dump FILE]]
//          [--headless | --viewer] [run | install]
//   choice install (floppy FILE | iso FILE | usb --drive:PATH | floppy --drive:PATH | iso --drive:PATH)
//   choice [host options] logs (HOSTFILE | log)
//   choice --help
//
// The host options go to the host kernel (--packet names an add-on packet file
// instead of the one appended to choice; --logs the directory of the programs' log
// files; --drive offers an image file or device
// as a host drive, --volume a directory as a host volume, --machine runs a simulated machine's
// hardware instead, --pci-dump writes its PCI configuration for lspci -F); the other words form the command
// line, compared whole with "run" and "install"; "install" followed by a medium
// and its target writes that medium without asking (the installer's words,
// launcher/install/Installer.h); "logs" followed by the log writer's argument runs
// the system with the log writer as its one program. An unknown option, a missing value or a
// drive, volume or logs directory that cannot be used ends choice with status 2 before anything starts;
// so does a log, PCI dump or logs directory that cannot be written or that would reach a file given to
// be read (or choice itself) by any layer: a link, a loop device, a mount, a volume. A log that loses
// lines while the system runs, and a log writer that saved nothing, end choice with status 1.
// With a desktop (DISPLAY or WAYLAND_DISPLAY set) choice starts korvane-view from
// beside itself to show the screen, unless --headless; --viewer waits for a viewer
// to connect before the system starts.
#include "hostkernel/boot/HostStart.h"
#include "launcher/DatPacket.h"
#include "launcher/ItemFormat.h"
#include "launcher/chooser/TerminalView.h"
#include "launcher/install/Installer.h"
#include "platform/packetformat/PacketFormat.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t itemErrorCaption = 100;
constexpr uint16_t itemNothingToDo = 101;
constexpr uint16_t itemChooserTitle = 102;
constexpr uint16_t itemRunButton = 103;
constexpr uint16_t itemInstallButton = 104;
constexpr uint16_t itemQuitButton = 105;
constexpr uint16_t itemFirstLine = 106;
constexpr uint16_t itemSecondLine = 107;
constexpr uint16_t itemProductName = 10000;
constexpr uint16_t itemTitleSuffix = 10001;

// The command word that runs the log writer in place of the packet's programs.
constexpr char const logsWord[] = "logs";
constexpr char const logWriterProgram[] = "logwriter.exe";

void errorBox(std::string const& caption, std::string const& text)
{
    std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
}

char const usage[]
    = "Usage: choice [OPTION]... [run | install]\n"
      "Runs the system from the add-on packet appended to choice, inside this process.\n"
      "\n"
      "  --packet FILE     run the add-on packet in FILE instead\n"
      "  --log FILE        write the system's log to FILE, emptied first (default: the packet file,\n"
      "                    or choice, plus \".log\"); never a file given to be read, nor one with\n"
      "                    other names (hard links)\n"
      "  --logs DIR        keep the programs' log files in DIR, made when missing (default: logs beside the log)\n"
      "  --boot-flags N    the system's boot flags (decimal, or hex with 0x)\n"
      "  --drive FILE      offer an image file or block device as a drive; may be repeated\n"
      "  --volume DIR      offer a directory as a volume; may be repeated\n"
      "  --machine FILE    run on the simulated machine FILE describes (its disks only; QEMU's\n"
      "                    IDE and AHCI need qemu-system-i386); not with --drive or --volume\n"
      "  --pci-dump FILE   with --machine: write its PCI configuration for lspci -F\n"
      "  --drive:PATH      (after \"install floppy\", \"install iso\" or \"install usb\") the drive to write\n"
      "  --headless        show no window even on a desktop\n"
      "  --viewer          start the system only once a viewer shows its screen\n"
      "  --help            show this help and end\n"
      "\n"
      "       choice [OPTION]... logs HOSTFILE|log\n"
      "Saves the logs of earlier runs (the --logs directory) with the system's log writer:\n"
      "into a new file HOSTFILE on the first --volume (C:\\KORVLOGS.TXT is KORVLOGS.TXT there),\n"
      "or, with \"log\", as KORVXnnn.LOG onto a FAT floppy or USB disk image given with --drive,\n"
      "picked in its menu (arrow keys, Enter; Esc leaves). A host file that is there already or\n"
      "cannot be made ends choice with status 1 and the log writer's reason.\n"
      "\n"
      "A log that loses lines while the system runs (its file system full, its file deleted)\n"
      "is said on the spot and again at the end, and choice ends with status 1.\n"
      "\n"
      "The system also sees this machine's whole disks (for reading only, all but the one\n"
      "holding /) and its mounted file systems; only drives given with --drive are ever written.\n"
      "\"run\" or \"install\" decides when choice carries both the system and the installer;\n"
      "without either, choice asks on the terminal. \"install floppy FILE\", \"install iso FILE\"\n"
      "and \"install usb --drive:PATH\" write that boot medium without asking.\n"
      "On a desktop the system's screen opens in a window (korvane-view, beside choice);\n"
      "else it runs headless, and \"korvane-view --socket PATH\" shows it later (PATH is in the log).\n"
      "Ctrl-C ends it; closing the window asks whether to end the program (a running copy\n"
      "is asked to stop first), and a window destroyed from outside comes back with that question.\n";

// korvane-view beside this program, empty when there is none.
std::string viewerBesideSelf()
{
    char path[1024];
    ssize_t const length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    std::string viewer(path, size_t(length));
    viewer = viewer.substr(0, viewer.rfind('/') + 1) + "korvane-view";
    return access(viewer.c_str(), X_OK) == 0 ? viewer : std::string();
}

bool onDesktop()
{
    for (char const* name : { "DISPLAY", "WAYLAND_DISPLAY" }) {
        char const* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// The chooser's dialog: run, install or neither (-1).
int chooserDialog(int chooser, std::string const& productName, InstallView& view)
{
    auto formatted = [&](uint16_t id) { return formatItem(datGetString(chooser, id), { productName }); };
    std::string const title = formatted(itemChooserTitle);
    std::vector<std::string> const lines = { formatted(itemFirstLine), formatted(itemSecondLine) };
    std::vector<InstallView::Button> const buttons = { { 'r', formatted(itemRunButton) },
                                                       { 'i', datGetString(chooser, itemInstallButton) },
                                                       { 'q', datGetString(chooser, itemQuitButton) } };
    datLastError();
    int const pressed = view.choose(title, lines, buttons);
    return pressed == 2 ? -1 : pressed;
}

int refuse(std::string const& problem)
{
    std::fprintf(stderr, "choice: %s\nTry 'choice --help'.\n", problem.c_str());
    return 2;
}

// The log writer's argument goes into the loader's start file as one value: a line
// of printable characters that the file's reader keeps as it is (no blank at
// either end).
bool usableLogsTarget(std::string const& target)
{
    if (target.empty() || target.front() == ' ' || target.back() == ' ')
        return false;
    for (char c : target) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// The command line split: the host options (each with its value) for the host
// kernel, the words of the command, and choice's own switches.
struct CommandLine {
    std::vector<char const*> hostArguments;
    std::string words; // compared whole with "run" and "install"
    std::vector<std::string> installWords;
    bool headless = false;
    bool waitForViewer = false;
    bool saveLogs = false;
    std::string logsTarget;
};

// What the chooser packet and the command line ask for.
struct Plan {
    bool run = false;
    bool install = false;
    int status = 0;
};

// Splits the command line. False when choice is to end here, with status.
bool readCommandLine(int argc, char** argv, CommandLine& line, int& status)
{
    line.hostArguments = { argv[0] };
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == logsWord && line.words.empty() && line.installWords.empty() && !line.saveLogs) {
            if (i + 1 >= argc) {
                status = refuse("\"logs\" takes a host file such as C:\\KORVLOGS.TXT, or log");
                return false;
            }
            line.saveLogs = true;
            line.logsTarget = argv[++i];
            if (!usableLogsTarget(line.logsTarget)) {
                status = refuse("\"logs\" takes one line of printable characters, not \"" + line.logsTarget + "\"");
                return false;
            }
            continue;
        }
        if (!line.installWords.empty()
            || (word == "install" && line.words.empty() && i + 1 < argc && Installer::isScripted({ argv[i + 1] }))) {
            // The installer's own words, its --drive: target among them.
            line.installWords.push_back(word);
            continue;
        }
        if (word == "--help") {
            std::fputs(usage, stdout);
            status = 0;
            return false;
        }
        if (word == "--headless" || word == "--viewer") {
            (word == "--headless" ? line.headless : line.waitForViewer) = true;
            continue;
        }
        if (HostKernel::isHostOption(word)) {
            // A missing value is the host options' parser's to report.
            line.hostArguments.push_back(argv[i]);
            if (i + 1 < argc)
                line.hostArguments.push_back(argv[++i]);
            continue;
        }
        if (!word.empty() && word[0] == '-') {
            status = refuse("unknown option: " + word);
            return false;
        }
        line.words += (line.words.empty() ? "" : " ") + word;
    }
    return true;
}

// The host options read and their files checked, and choice's switches that go
// with them. False with the status 2 of a bad command line.
bool readHostOptions(CommandLine& line, HostKernel::HostOptions& options, int& status)
{
    std::string error;
    if (!HostKernel::parseHostOptions(int(line.hostArguments.size()), line.hostArguments.data(), options, error)
        || !HostKernel::checkHostPaths(options, error)) {
        status = refuse(error);
        return false;
    }
    if (line.saveLogs && !line.words.empty()) {
        status = refuse("\"logs\" takes one word after it, not \"" + line.words + "\"");
        return false;
    }
    if (!line.installWords.empty()) {
        line.words = "install";
        line.installWords.erase(line.installWords.begin());
    }
    if (line.headless && line.waitForViewer) {
        status = refuse("--headless and --viewer exclude each other");
        return false;
    }
    options.waitForViewer = line.waitForViewer;
    if (!line.headless && onDesktop())
        options.viewerPath = viewerBesideSelf();
    return true;
}

// Run, install, or neither, by the packets choice carries and the command line
// (the chooser's dialog asks when both are there and the words do not say).
Plan choosePlan(int chooser, std::string const& productName, CommandLine const& line, HostKernel::HostOptions& options)
{
    bool const hasInstaller = exeHasPacket(PacketFormat::installerTag);
    bool const canRun = exeHasPacket(PacketFormat::addonTag) || !options.packetPath.empty();
    Plan plan;
    if (line.saveLogs && canRun) {
        plan.run = true;
        options.autostart = std::string("[") + logWriterProgram + "]\r\narg1 = " + line.logsTarget + "\r\n";
    } else if (line.saveLogs) {
        errorBox("choice", "this copy of choice carries no system to run the log writer in");
        plan.status = 1;
    } else if (hasInstaller && canRun) {
        plan.run = line.words == "run";
        plan.install = line.words == "install";
        if (!plan.run && !plan.install) {
            std::unique_ptr<InstallView> view = TerminalView::create(stdin, stdout, false);
            int const chosen = chooserDialog(chooser, productName, *view);
            plan.run = chosen == 0;
            plan.install = chosen == 1;
        }
    } else if (hasInstaller) {
        plan.install = true;
    } else if (canRun) {
        plan.run = true;
    } else {
        std::string caption = datGetString(chooser, itemErrorCaption);
        std::string text = datGetString(chooser, itemNothingToDo);
        datLastError();
        errorBox(caption, text);
    }
    return plan;
}

// Runs the installer when the plan says so; words the installer does not carry end
// the plan with status 1. False when the installer's words were bad (status 2).
bool runInstallerStep(CommandLine& line, Plan& plan)
{
    if (plan.install) {
        bool const scripted = Installer::isScripted(line.installWords);
        if (!scripted) {
            // The installer looks at the first word of the command line.
            size_t const blank = line.words.find(' ');
            line.installWords = { line.words.substr(0, blank) };
        }
        std::unique_ptr<InstallView> view = TerminalView::create(stdin, stdout, scripted);
        plan.status = Installer::runInstaller(line.installWords, *view, stdout);
        if (plan.status == 2) {
            plan.status = refuse("\"install\" takes floppy FILE, iso FILE or usb --drive:PATH");
            return false;
        }
        // Only a job the words chose reports its failure in the exit status.
        if (!scripted)
            plan.status = 0;
    } else if (!line.installWords.empty()) {
        errorBox("choice", "this copy of choice carries no installer");
        plan.run = false;
        plan.status = 1;
    }
    return true;
}

// Hands over to the host kernel, once the log, the PCI dump and the logs directory
// are open (before anything runs that would write them); returns only with the
// status 2 of an output that may not be used.
int startSystem(int chooser, std::string const& productName, HostKernel::HostOptions& options)
{
    options.title = productName + " " + datGetString(chooser, itemTitleSuffix);
    datLastError();
    datClose(chooser);
    datLastError();
    std::string error;
    if (!HostKernel::openHostOutputs(options, error))
        return refuse(error);
    HostKernel::w32HostMain(options);
}

}

int main(int argc, char** argv)
{
    CommandLine line;
    HostKernel::HostOptions options;
    int status = 0;
    if (!readCommandLine(argc, argv, line, status) || !readHostOptions(line, options, status))
        return status;
    int chooser = datOpen("choice.dat", true, PacketFormat::chooserTag);
    if (chooser == datInvalidHandle) {
        datLastError();
        errorBox("ERROR - Essential DAT packet not found",
                 "This error should not occur under normal circumstances.\n"
                 "Your software package may be damaged.\n"
                 "Please contact Ostrel support by e-mail.\n"
                 "Please give \"basic DAT packet missing\" as the error description.");
        return 0;
    }
    std::string const productName = datGetString(chooser, itemProductName);
    datLastError();
    Plan plan = choosePlan(chooser, productName, line, options);
    if (!runInstallerStep(line, plan))
        return plan.status;
    if (plan.run)
        return startSystem(chooser, productName, options);
    datClose(chooser);
    datLastError();
    return plan.status;
}
