#pragma once

// What the boot tests on simulated machines share: the outside tools they need,
// their output, values of log lines, and the add-on packet of the programs a
// machine boots.
#include "hostkernel/tests/support/HostProgram.h"
#include "launcher/tests/support/ShellCommand.h"
#include "loader/pe/tests/PeTestImages.h"
#include "loader/tests/integration/IntegrationResult.h"
#include "testsupport/ScratchDir.h"
#include "tools/packet/PacketWriter.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace MachineBoot {

inline bool have(char const* program)
{
    return shell(std::string("command -v ") + program).status == 0;
}

// The first of the tools that is not installed, with its Debian package; empty
// when all are.
inline std::string missingTool(std::initializer_list<std::pair<char const*, char const*>> tools)
{
    for (auto const& [program, package] : tools) {
        if (!have(program))
            return std::string(program) + " is not installed (Debian package " + package + ")";
    }
    return {};
}

// The first tool a boot test's drive copy needs that is not installed: QEMU, and
// the tools that make its source and check the copy; empty when all are.
inline std::string missingCopyTool()
{
    return missingTool({ { "qemu-system-i386", "qemu-system-x86" },
                         { "sfdisk", "fdisk" },
                         { "mkfs.fat", "dosfstools" },
                         { "mcopy", "mtools" },
                         { "mmd", "mtools" },
                         { "cmp", "diffutils" },
                         { "sha256sum", "coreutils" } });
}

// The counts of copybench's line ("NAME blocks N read-errors N write-errors N"),
// without the figures and the time after them; another line as it is.
inline std::string copyCounts(std::string const& line, std::string const& name)
{
    if (line.rfind(name + " ", 0) != 0)
        return line;
    size_t const figures = line.find(" cpu-copied ");
    return line.substr(0, figures != std::string::npos ? figures : line.find(" seconds "));
}

// The counts of copybench's line where it is the first line of a copy's answer
// (the line, then the logs).
inline std::string answerCounts(std::string const& answer, std::string const& name)
{
    return copyCounts(answer.substr(0, answer.find('\n')), name);
}

// What the command line wrote to its output and error streams.
inline std::string run(std::string const& command)
{
    return shell(command).text;
}

// The value after "lead" on the nth line that holds it, trimmed; empty when absent.
inline std::string valueAfter(std::string const& text, std::string const& lead, unsigned nth = 0)
{
    size_t at = 0;
    for (unsigned i = 0;; ++i) {
        at = text.find(lead, at);
        if (at == std::string::npos)
            return {};
        at += lead.size();
        if (i == nth)
            break;
    }
    size_t const end = text.find_first_of("\r\n", at);
    std::string const value = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t const first = value.find_first_not_of(" \t\r");
    size_t const last = value.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

// Every system image the build made but the one named except: the services a
// drive scan starts and whatever a program's libraries need.
inline std::vector<std::string> systemImages(std::string const& except = {})
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(imageDirectory())) {
        std::string const name = entry.path().filename().string();
        std::string const ext = entry.path().extension().string();
        if ((ext == ".exe" || ext == ".dll" || ext == ".srv" || ext == ".drv") && name != except)
            names.push_back(name);
    }
    return names;
}

// Writes the add-on packet of the system images named (read from the build), the
// files given and an "autostart.ini" of the text; empty when it worked, else why
// not.
inline std::string writePacket(std::string const& path, std::vector<std::string> const& images,
                               std::vector<PacketWriter::AddonFile> const& more, std::string const& autostart)
{
    std::vector<PacketWriter::AddonFile> files;
    for (std::string const& name : images) {
        std::vector<uint8_t> bytes = readImage(imagePath(name));
        if (bytes.empty())
            return "no image " + imagePath(name);
        files.push_back({ name, bytes });
    }
    files.insert(files.end(), more.begin(), more.end());
    files.push_back({ "autostart.ini", std::vector<uint8_t>(autostart.begin(), autostart.end()) });
    std::string error;
    std::vector<uint8_t> const packet = PacketWriter::addonPacket(files, error);
    if (packet.empty())
        return error;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(packet.data()), long(packet.size()));
    return {};
}

// A boot test's scratch files: base() is "TMPDIR/KIND-PID-NAME" (/tmp without TMPDIR); the paths given to
// keep() and the logs directory (base() + "-logs", made at once) go with it.
class BootScratch {
public:
    BootScratch(std::string const& kind, std::string const& name)
        : m_base(TestKit::temporaryDirectory() + "/" + kind + "-" + std::to_string(getpid()) + "-" + name)
    {
        std::filesystem::create_directories(logs());
    }
    ~BootScratch()
    {
        for (std::string const& path : m_files)
            unlink(path.c_str());
        std::filesystem::remove_all(logs());
    }
    BootScratch(BootScratch const&) = delete;
    BootScratch& operator=(BootScratch const&) = delete;

    std::string const& base() const { return m_base; }
    std::string logs() const { return m_base + "-logs"; }
    std::string keep(std::string const& path)
    {
        m_files.push_back(path);
        return path;
    }

private:
    std::string m_base;
    std::vector<std::string> m_files;
};

struct BootRun {
    std::string log; // the host's, with the programs' lines
    bool closed = false; // the program printed its closing line in time
    unsigned passed = 0;
    unsigned failed = 0;
};

// Runs choice (its path) headless on the machine file with the packet, and the
// further options given, until the program's closing line "N passed, N failed" or
// the time limit.
inline BootRun bootMachine(std::string const& choice, std::string const& machine, std::string const& packet,
                           BootScratch& scratch, int timeLimitSeconds, std::vector<std::string> const& options = {})
{
    std::string const log = scratch.keep(scratch.base() + ".log");
    std::vector<std::string> arguments = { "--machine", machine,  "--packet",     packet,      "--log",
                                           log,         "--logs", scratch.logs(), "--headless" };
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("run");
    BootRun run;
    {
        HostProgram host(choice, arguments);
        host.waitUntil(
            [&] { return IntegrationResult::closingLine(IntegrationResult::readText(log), run.passed, run.failed); },
            timeLimitSeconds);
    }
    run.log = IntegrationResult::readText(log);
    run.closed = IntegrationResult::closingLine(run.log, run.passed, run.failed);
    return run;
}

}
