#pragma once

// Start-up of the host kernel: the kernel's own steps (hostStartKernel) and the
// host's main entry (w32HostMain) with its command-line options.

#include <cstdint>
#include <string>
#include <vector>

namespace HostKernel {

// The program the host starts first: the program-loader service.
constexpr char const* firstProgram = "osexec.srv";

struct HostOptions {
    std::string packetPath; // empty: the packet appended to this executable
    std::string logPath; // empty: beside the packet, its name plus ".log"
    std::string logsPath; // the programs' log files; empty: "logs" beside the log
    uint32_t bootFlags = 0; // Sys::info 11
    std::vector<std::string> drives; // image files and devices offered as host drives
    std::vector<std::string> volumes; // directories offered as host volumes
    std::string machinePath; // the simulated machine's file; empty: hosted mode
    std::string pciDumpPath; // where the machine's PCI configuration goes for lspci -F; empty: nowhere
    std::string title;
    std::string viewerPath; // korvane-view to start on the display's socket; empty: none
    bool waitForViewer = false; // start the first program only once a viewer has connected
    // Not empty: the loader reads this as "autostart.ini" in place of the packet's
    // own file (the packet must have one).
    std::string autostart;
};

// True for the options parseHostOptions reads; each takes one value.
bool isHostOption(std::string const& word);

// Reads "--packet FILE", "--log FILE", "--logs DIR", "--boot-flags N" (decimal or 0x hex) and any
// number of "--drive FILE" and "--volume DIR", "--machine FILE" and "--pci-dump FILE". A value that starts with "--"
// counts as missing. False with a message in error for anything else.
bool parseHostOptions(int argc, char const* const* argv, HostOptions& options, std::string& error);

// Each given drive an image file or block device that opens for reading, given once
// (the same file by another name or link counts as the same drive), of at least one
// block and at most 0xFFFFFFFF blocks, each given
// volume a directory, a given packet a plain file that opens for reading, a given log
// a plain file when it is there, a given logs directory one that is there (made when
// missing) and takes files; a machine file one that reads and whose images open,
// given without drives and volumes, and QEMU installed when it names QEMU's
// devices; a PCI dump only with a machine. Checked before anything starts, each file
// looked at before it is opened (openHostInput). False with a message in error for the
// first that is not.
bool checkHostPaths(HostOptions const& options, std::string& error);

// The log path the options name, or the default beside the packet.
std::string hostLogPath(HostOptions const& options);

// The logs directory the options name, or the default "logs" beside the log.
std::string hostLogsPath(HostOptions const& options);

// The kernel's start-up steps (once): database, relation maps, the kernel's own
// process, the I/O manager and the add-on directory. False when a step stopped it.
bool hostStartKernel();

// Sets up the machine, starts the kernel, starts the first program and then keeps
// the host alive; never returns.
[[noreturn]] void w32HostMain(HostOptions const& options);

}
