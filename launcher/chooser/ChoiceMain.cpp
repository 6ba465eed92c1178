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
// so does a log or PCI dump that cannot be written or that would be written over a file given to be read.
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
      "                    or choice, plus \".log\"); never a file given to be read\n"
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
      "picked in its menu (arrow keys, Enter; Esc leaves).\n"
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

}

int main(int argc, char** argv)
{
    // Host options (each with its value) apart from the command line.
    std::vector<char const*> hostArguments = { argv[0] };
    std::string commandLine;
    std::vector<std::string> installWords;
    bool headless = false;
    bool waitForViewer = false;
    bool saveLogs = false;
    std::string logsTarget;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == logsWord && commandLine.empty() && installWords.empty() && !saveLogs) {
            if (i + 1 >= argc)
                return refuse("\"logs\" takes a host file such as C:\\KORVLOGS.TXT, or log");
            saveLogs = true;
            logsTarget = argv[++i];
            if (!usableLogsTarget(logsTarget))
                return refuse("\"logs\" takes one line of printable characters, not \"" + logsTarget + "\"");
            continue;
        }
        if (!installWords.empty()
            || (word == "install" && commandLine.empty() && i + 1 < argc && Installer::isScripted({ argv[i + 1] }))) {
            // The installer's own words, its --drive: target among them.
            installWords.push_back(word);
            continue;
        }
        if (word == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (word == "--headless" || word == "--viewer") {
            (word == "--headless" ? headless : waitForViewer) = true;
            continue;
        }
        if (HostKernel::isHostOption(word)) {
            // A missing value is the host options' parser's to report.
            hostArguments.push_back(argv[i]);
            if (i + 1 < argc)
                hostArguments.push_back(argv[++i]);
            continue;
        }
        if (!word.empty() && word[0] == '-')
            return refuse("unknown option: " + word);
        commandLine += (commandLine.empty() ? "" : " ") + word;
    }
    HostKernel::HostOptions options;
    std::string error;
    if (!HostKernel::parseHostOptions(int(hostArguments.size()), hostArguments.data(), options, error)
        || !HostKernel::checkHostPaths(options, error))
        return refuse(error);
    if (saveLogs && !commandLine.empty())
        return refuse("\"logs\" takes one word after it, not \"" + commandLine + "\"");
    if (!installWords.empty()) {
        commandLine = "install";
        installWords.erase(installWords.begin());
    }
    if (headless && waitForViewer)
        return refuse("--headless and --viewer exclude each other");
    options.waitForViewer = waitForViewer;
    if (!headless && onDesktop())
        options.viewerPath = viewerBesideSelf();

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
    std::string productName = datGetString(chooser, itemProductName);
    datLastError();

    bool const hasInstaller = exeHasPacket(PacketFormat::installerTag);
    bool const canRun = exeHasPacket(PacketFormat::addonTag) || !options.packetPath.empty();
    bool doRun = false;
    bool doInstall = false;
    int status = 0;
    if (saveLogs && canRun) {
        doRun = true;
        options.autostart = std::string("[") + logWriterProgram + "]\r\narg1 = " + logsTarget + "\r\n";
    } else if (saveLogs) {
        errorBox("choice", "this copy of choice carries no system to run the log writer in");
        status = 1;
    } else if (hasInstaller && canRun) {
        doRun = commandLine == "run";
        doInstall = commandLine == "install";
        if (!doRun && !doInstall) {
            std::unique_ptr<InstallView> view = TerminalView::create(stdin, stdout, false);
            int const chosen = chooserDialog(chooser, productName, *view);
            doRun = chosen == 0;
            doInstall = chosen == 1;
        }
    } else if (hasInstaller) {
        doInstall = true;
    } else if (canRun) {
        doRun = true;
    } else {
        std::string caption = datGetString(chooser, itemErrorCaption);
        std::string text = datGetString(chooser, itemNothingToDo);
        datLastError();
        errorBox(caption, text);
    }
    if (doInstall) {
        bool const scripted = Installer::isScripted(installWords);
        if (!scripted) {
            // The installer looks at the first word of the command line.
            size_t const blank = commandLine.find(' ');
            installWords = { commandLine.substr(0, blank) };
        }
        std::unique_ptr<InstallView> view = TerminalView::create(stdin, stdout, scripted);
        status = Installer::runInstaller(installWords, *view, stdout);
        if (status == 2)
            return refuse("\"install\" takes floppy FILE, iso FILE or usb --drive:PATH");
        // Only a job the words chose reports its failure in the exit status.
        if (!scripted)
            status = 0;
    } else if (!installWords.empty()) {
        errorBox("choice", "this copy of choice carries no installer");
        doRun = false;
        status = 1;
    }
    if (!doRun) {
        datClose(chooser);
        datLastError();
        return status;
    }

    options.title = productName + " " + datGetString(chooser, itemTitleSuffix);
    datLastError();
    datClose(chooser);
    datLastError();
    // The log and the PCI dump, before anything runs that would write them.
    if (!HostKernel::openHostOutputs(options, error))
        return refuse(error);
    HostKernel::w32HostMain(options);
}
