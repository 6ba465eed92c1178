#include "hostkernel/boot/HostStart.h"

#include "hardware/machine/HostInputFile.h"
#include "hardware/machine/MachineFile.h"
#include "hardware/machine/SimulatedMachine.h"
#include "hardware/qemu/QemuProcess.h"
#include "hostkernel/boot/OutputLayers.h"
#include "hostkernel/calls/HostMachine.h"
#include "hostkernel/calls/ProcessStart.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostDrives.h"
#include "hostkernel/devices/HostLogs.h"
#include "hostkernel/devices/HostRunReport.h"
#include "hostkernel/devices/LinuxSysfs.h"
#include "hostkernel/display/HostDisplay.h"
#include "hostkernel/display/ViewerLink.h"
#include "hostkernel/machine/AddonPacket.h"
#include "hostkernel/machine/HostFormat.h"
#include "hostkernel/machine/HostLog.h"
#include "hostkernel/machine/KernelAddons.h"
#include "hostkernel/machine/MachineFlags.h"
#include "hostkernel/machine/PacketSource.h"
#include "hostkernel/objects/GlobalDb.h"
#include "hostkernel/objects/IOMgr.h"
#include "hostkernel/objects/KernelLock.h"
#include "hostkernel/objects/Process.h"
#include "hostkernel/objects/RegionList.h"
#include "hostkernel/objects/RelMap.h"
#include "hostkernel/posix/HostSemaphore.h"
#include "platform/loaderproto/BinaryProtocol.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace HostKernel {

namespace {

char modulePath[1024];
uint32_t kernelStartSemaphore = 0;

void consoleToDebugCharacter(char character, void*)
{
    hostDebugCharacter(character);
}

void step(char const* text)
{
    hostPrint("%t", text);
    hostPrint("\r\n");
}

HostDisplay* display = nullptr;
ViewerLink* viewerLink = nullptr;

void putKey(HostCall::KeyEvent const& event)
{
    display->keyRing().put(&event);
}
void putMouse(HostCall::MouseEvent const& event)
{
    display->mouseRing().put(&event);
}

// The screen in mode 0 with its refresh, the rings behind the key and mouse
// handlers, and the socket a viewer connects to (started here when one is named).
void startDisplay(HostOptions const& options)
{
    display = HostDisplay::create(options.title);
    if (!display) {
        hostPrint("display: no video memory\n");
        return;
    }
    display->install();
    display->requestMode(0);
    display->startRefresh();
    display->setHandlers(putKey, putMouse, w32RequestSoftReset);
    std::string error;
    viewerLink = ViewerLink::create(*display, error);
    if (!viewerLink) {
        hostPrint("%t\n", error.c_str());
        return;
    }
    hostPrint("viewer socket %t\n", viewerLink->socketPath().c_str());
    if (!options.viewerPath.empty() && !viewerLink->startViewer(options.viewerPath))
        hostPrint("%t does not start\n", options.viewerPath.c_str());
    if (options.waitForViewer) {
        std::fprintf(stderr, "choice: waiting for a viewer: korvane-view --socket %s\n",
                     viewerLink->socketPath().c_str());
        viewerLink->waitForViewer();
    }
}

void machineLog(char const* line)
{
    hostPrint("%t\n", line);
}

// Ends the host with status 1 after a step that failed has said why.
[[noreturn]] void endFailed()
{
    hostLogFlush();
    std::exit(endOfRunStatus(1));
}

// Ends the host for a file given to it that failed when it was used.
[[noreturn]] void failedAtUse(std::string const& problem)
{
    hostPrint("%t\n", problem.c_str());
    std::fprintf(stderr, "choice: %s\n", problem.c_str());
    endFailed();
}

// The simulated machine, when the options name one, as the kernel's hardware. It
// stays until the host ends; QEMU ends with the host.
bool startMachine(HostOptions const& options)
{
    if (options.machinePath.empty())
        return true;
    assert(options.machine);
    std::string error;
    std::unique_ptr<SimulatedMachine> machine = SimulatedMachine::create(*options.machine, QemuProcess::find(),
                                                                         machineLog, error);
    if (machine && options.pciDumpFile
        && !machine->writePciDump(options.pciDumpFile->descriptor(), options.pciDumpPath, error))
        machine = nullptr;
    if (!machine) {
        hostPrint("%t\n", error.c_str());
        std::fprintf(stderr, "choice: %s\n", error.c_str());
        return false;
    }
    setHardwareBus(machine.release());
    return true;
}

// The packet file given: the kernel's start read it from its descriptor.
void checkPacketRead(HostOptions const& options)
{
    if (!options.packetFile)
        return;
    if (char const* fault = addonPacketFault())
        failedAtUse("packet " + options.packetPath + ": " + fault);
}

// The programs the loader starts, when the options name others than the packet's.
// The text stays for the life of the host: the add-on directory points into it.
bool replaceAutostart(HostOptions const& options)
{
    if (options.autostart.empty())
        return true;
    static std::string const* text = new std::string(options.autostart);
    if (addonDirectory().replace(autostartFileName, reinterpret_cast<uint8_t const*>(text->data()),
                                 uint32_t(text->size())))
        return true;
    hostPrint("the add-on packet has no %t to replace\n", autostartFileName);
    std::fprintf(stderr, "choice: the add-on packet has no %s\n", autostartFileName);
    return false;
}

bool runStartSteps()
{
    hostSetConsoleSink(consoleToDebugCharacter);
    kernelStartSemaphore = hostSemCreate(1);
    step("Init VMem\n");
    hostRegions();
    step("Init Heap\n");
    step("Init Global Db\n");
    _GlobalDb* db = _GlobalDb::create();
    if (!db) {
        hostPrint("DB ERROR\n");
        return false;
    }
    setGlobalDb(db);
    setRelationMaps(RelationMaps::create());
    step("Init Thread Helper\n");
    step("Init SoftReset\n");
    step("Init Self Proc\n");
    _Proc* self = _Proc::create("", 31, nullptr, true);
    if (!self)
        return false;
    setSelfProcess(self);
    step("Init IO Manager\n");
    if (!_IOMgr::setUpClasses())
        return false;
    parseAddonDirectory();
    step("Init Alive Thread\n");
    step("Init Loop of Life\n");
    return true;
}

}

bool isHostOption(std::string const& word)
{
    return word == "--packet" || word == "--log" || word == "--logs" || word == "--boot-flags" || word == "--drive"
        || word == "--volume" || word == "--machine" || word == "--pci-dump";
}

bool parseHostOptions(int argc, char const* const* argv, HostOptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (!isHostOption(option)) {
            error = "unknown option: " + option;
            return false;
        }
        // "--log --drive x" is a forgotten value, not a log file named "--drive".
        if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) {
            error = option + " needs a value";
            return false;
        }
        std::string value = argv[++i];
        if (option == "--packet") {
            options.packetPath = value;
        } else if (option == "--log") {
            options.logPath = value;
        } else if (option == "--logs") {
            options.logsPath = value;
        } else if (option == "--drive") {
            options.drives.push_back(value);
        } else if (option == "--volume") {
            options.volumes.push_back(value);
        } else if (option == "--machine") {
            options.machinePath = value;
        } else if (option == "--pci-dump") {
            options.pciDumpPath = value;
        } else {
            char* end = nullptr;
            errno = 0;
            unsigned long flags = std::strtoul(value.c_str(), &end, 0);
            if (value.empty() || value[0] == '-' || *end != 0 || errno != 0 || flags > 0xFFFFFFFFul) {
                error = "--boot-flags takes a 32-bit number, not " + value;
                return false;
            }
            options.bootFlags = static_cast<uint32_t>(flags);
        }
    }
    return true;
}

namespace {

bool checkMachineOptions(HostOptions& options, std::string& error)
{
    if (options.machinePath.empty()) {
        if (!options.pciDumpPath.empty()) {
            error = "--pci-dump needs --machine";
            return false;
        }
        return true;
    }
    if (!options.drives.empty() || !options.volumes.empty()) {
        error = "--machine runs the disks its file names; it takes no --drive or --volume";
        return false;
    }
    auto machine = std::make_shared<MachineDescription>();
    if (!readMachineFile(options.machinePath, *machine, error))
        return false;
    if (machine->hasQemuDevices() && QemuProcess::find().empty()) {
        error = std::string("--machine ") + options.machinePath + ": its devices need " + QemuProcess::program
            + ", which is not installed (Debian package " + QemuProcess::package + ")";
        return false;
    }
    options.inputs.insert(options.inputs.end(), machine->inputs.begin(), machine->inputs.end());
    options.machine = machine;
    return true;
}

// Opens a given file (openHostInput) and holds it as the input.
bool holdInput(std::string const& path, int flags, uint8_t kinds, HostInputRole& input, std::string& error)
{
    int const descriptor = openHostInput(path, flags, kinds, error);
    if (descriptor < 0)
        return false;
    input.held = std::make_shared<HeldFile>(descriptor);
    if (hostFileIdentity(descriptor, input.identity))
        return true;
    error = std::strerror(errno);
    return false;
}

// A drive that opens, of a size a drive may have, and not given before by any name
// (seen: the drives so far by what they are).
bool checkDrive(std::string const& path, std::map<HostFileIdentity, std::string>& seen, HostInputRole& drive,
                std::string& error)
{
    drive.role = "drive " + path;
    if (!holdInput(path, O_RDONLY, HostInputKind::image, drive, error))
        return false;
    auto const [earlier, first] = seen.emplace(drive.identity, path);
    if (!first) {
        error = "the same drive as " + earlier->second + " given before";
        return false;
    }
    DriveSize size;
    if (!driveSizeOf(drive.held->descriptor(), 0, size)) {
        error = "its size cannot be read";
        return false;
    }
    if (size.blocks == 0) {
        error = "smaller than one block of " + std::to_string(size.blockSize) + " bytes";
        return false;
    }
    if (size.blocks > maximumDriveBlocks) {
        error = std::to_string(size.blocks) + " blocks of " + std::to_string(size.blockSize)
            + " bytes, more than the 4294967295 blocks a drive may have";
        return false;
    }
    return true;
}

// One output to open: the words that name it in a line ("log", "--pci-dump",
// "logs"), its path, and whether it is the directory of the programs' logs.
struct OutputRequest {
    char const* name;
    std::string path;
    bool directory = false;
};

// What openHostOutputs made, removed again unless it is kept.
class MadeOutputs {
public:
    MadeOutputs() = default;
    ~MadeOutputs()
    {
        for (auto made = m_made.rbegin(); !m_kept && made != m_made.rend(); ++made)
            removeMadeOutput(made->first, *made->second);
    }
    MadeOutputs(MadeOutputs const&) = delete;
    MadeOutputs& operator=(MadeOutputs const&) = delete;

    void add(std::string const& path, std::shared_ptr<HeldFile> const& file) { m_made.emplace_back(path, file); }
    void keep() { m_kept = true; }

private:
    std::vector<std::pair<std::string, std::shared_ptr<HeldFile>>> m_made;
    bool m_kept = false;
};

// The files an output must keep off, and the look at the places it reaches them by.
struct OutputGuards {
    std::vector<HostInputRole> given; // the inputs and what stands under them
    std::vector<HostInputRole> inputs; // those and the outputs opened so far
    LinuxSysfs sysfs;
};

// Opens one output unless it meets one of the inputs; the output is one of them
// for the next. The files in the logs directory are only compared with what was
// given: the log may be one of them.
bool openOutput(OutputRequest const& request, OutputGuards& guards, MadeOutputs& made, std::shared_ptr<HeldFile>& file,
                std::string& error)
{
    OutputPlaceCheck const placeCheck = [&guards](int descriptor, std::string& problem) {
        return apartThroughLayers(descriptor, guards.inputs, guards.sysfs, problem);
    };
    bool madeHere = false;
    file = request.directory ? openHostOutputDirectory(request.path, guards.given, madeHere, error, placeCheck)
                             : openHostOutput(request.path, guards.inputs, madeHere, error, placeCheck);
    HostFileIdentity identity;
    if (file && !hostFileIdentity(file->descriptor(), identity)) {
        error = std::strerror(errno);
        if (madeHere)
            removeMadeOutput(request.path, *file);
        file = nullptr;
    }
    if (!file) {
        error = std::string(request.name) + " " + request.path + ": " + error;
        return false;
    }
    if (madeHere)
        made.add(request.path, file);
    guards.inputs.push_back(
        { identity, "the " + std::string(request.name) + " " + request.path, request.directory, file });
    return true;
}

}

bool checkHostPaths(HostOptions& options, std::string& error)
{
    // Drives and volumes are held only until the outputs are opened (openHostOutputs).
    std::map<HostFileIdentity, std::string> drives;
    for (std::string const& path : options.drives) {
        HostInputRole drive;
        if (!checkDrive(path, drives, drive, error)) {
            error = "drive " + path + ": " + error;
            return false;
        }
        options.inputs.push_back(drive);
        options.driveIdentities.push_back(drive.identity);
    }
    for (std::string const& path : options.volumes) {
        // Only looked at: a directory that cannot be listed is still a volume.
        HostInputRole volume;
        volume.role = "volume " + path;
        volume.tree = true;
        if (!holdInput(path, O_PATH, HostInputKind::directory, volume, error)) {
            error = "volume " + path + ": " + error;
            return false;
        }
        options.inputs.push_back(volume);
    }
    if (!options.packetPath.empty()) {
        HostInputRole packet;
        packet.role = "the packet " + options.packetPath;
        if (!holdInput(options.packetPath, O_RDONLY, HostInputKind::plainFile, packet, error)) {
            error = "packet " + options.packetPath + ": " + error;
            return false;
        }
        options.packetFile = packet.held;
        options.inputs.push_back(packet);
    }
    return checkMachineOptions(options, error);
}

bool openHostOutputs(HostOptions& options, std::string& error)
{
    OutputGuards guards;
    guards.given = options.inputs;
    addInputLayers(guards.given, guards.sysfs);
    if (!addProgramInput(guards.given, error)) {
        error = "the program itself: " + error;
        return false;
    }
    guards.inputs = guards.given;
    MadeOutputs made;
    if (!openOutput({ "log", hostLogPath(options) }, guards, made, options.logFile, error))
        return false;
    if (!options.pciDumpPath.empty()
        && !openOutput({ "--pci-dump", options.pciDumpPath }, guards, made, options.pciDumpFile, error)) {
        options.logFile = nullptr;
        return false;
    }
    if (!openOutput({ "logs", hostLogsPath(options), true }, guards, made, options.logsDirectory, error)) {
        options.logFile = nullptr;
        options.pciDumpFile = nullptr;
        return false;
    }
    made.keep();
    // What is used from here on is held by its user; the drives and volumes go.
    options.inputs.clear();
    return true;
}

std::string hostLogPath(HostOptions const& options)
{
    if (!options.logPath.empty())
        return options.logPath;
    std::string packet = options.packetPath;
    if (packet.empty()) {
        ssize_t length = readlink("/proc/self/exe", modulePath, sizeof modulePath - 1);
        modulePath[length > 0 ? length : 0] = 0;
        packet = modulePath;
    }
    return packet + ".log";
}

std::string hostLogsPath(HostOptions const& options)
{
    if (!options.logsPath.empty())
        return options.logsPath;
    std::string const log = hostLogPath(options);
    size_t const slash = log.rfind('/');
    return slash == std::string::npos ? "logs" : log.substr(0, slash + 1) + "logs";
}

bool hostStartKernel()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = runStartSteps(); });
    return started;
}

void w32HostMain(HostOptions const& options)
{
    ssize_t length = readlink("/proc/self/exe", modulePath, sizeof modulePath - 1);
    modulePath[length > 0 ? length : 0] = 0;
    assert(options.logFile && options.logsDirectory);
    if (!hostLogUse(options.logFile->descriptor(), hostLogPath(options)))
        failedAtUse("log " + hostLogPath(options) + ": " + std::strerror(errno));
    if (!useLogsDirectory(options.logsDirectory->descriptor(), hostLogsPath(options)))
        failedAtUse("logs " + hostLogsPath(options) + ": " + std::strerror(errno));
    setBootFlags(options.bootFlags);
    if (options.packetFile)
        setPacketFile(options.packetPath.c_str(), options.packetFile->descriptor());
    bool const started = hostInitMachine() && hostStartKernel();
    if (started)
        checkPacketRead(options);
    // After the kernel's start steps, which send the log lines to the log.
    if (started && !startMachine(options))
        endFailed();
    if (started && !replaceAutostart(options))
        endFailed();
    if (started) {
        // Host drives and volumes: the ones given, and the machine's own disks and
        // mounts unless KORVANE_GIVEN_DRIVES_ONLY is "1": tests that compare the
        // screens with kept pictures set it, so that no disk of the machine they
        // run on shows up.
        char const* givenOnly = std::getenv("KORVANE_GIVEN_DRIVES_ONLY");
        // A simulated machine's disks are its own: the Linux machine's stay out.
        bool const discover = (!givenOnly || std::strcmp(givenOnly, "1") != 0) && options.machinePath.empty();
        HostDeviceCatalog::instance().setLogSink([](char const* text) { hostPrint("%t", text); });
        std::vector<GivenDrive> drives;
        for (size_t i = 0; i < options.drives.size(); ++i) {
            bool const checked = i < options.driveIdentities.size();
            drives.push_back({ options.drives[i], checked, checked ? options.driveIdentities[i] : HostFileIdentity() });
        }
        HostDeviceCatalog::instance().configureGiven(drives, options.volumes, discover);
    }
    startDisplay(options);
    if (started) {
        // The first program: the loader service, privilege 1, no start data, no
        // creator. Without it the host only keeps running.
        kernelLock();
        startProcess(firstProgram, 1, nullptr, 0, nullptr);
        kernelUnlock();
    }
    for (;;)
        sleep(1);
}

}
