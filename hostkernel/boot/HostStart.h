#pragma once

// Start-up of the host kernel: the kernel's own steps (hostStartKernel) and the
// host's main entry (w32HostMain) with its command-line options.

#include "hardware/machine/HostInputFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace HostKernel {

struct MachineDescription;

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

    // Filled by checkHostPaths: the packet file held open, the machine file read
    // (its images held open), and every file given to be read, for the outputs'
    // check.
    std::shared_ptr<HeldFile> packetFile;
    std::shared_ptr<MachineDescription const> machine;
    std::vector<HostInputRole> inputs;
    // What each of the drives was at its check, in their order: a drive whose path
    // leads elsewhere later is dropped.
    std::vector<HostFileIdentity> driveIdentities;
    // Filled by openHostOutputs: the log and the PCI dump, open for writing, and the
    // programs' logs directory.
    std::shared_ptr<HeldFile> logFile;
    std::shared_ptr<HeldFile> pciDumpFile;
    std::shared_ptr<HeldFile> logsDirectory;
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
// volume a directory, a given packet a plain file that opens for reading (held open
// from here on); a machine file one that reads and whose images open (held open from
// here on), given without drives and volumes, and QEMU installed when it names QEMU's
// devices; a PCI dump only with a machine. Checked before anything starts, each file
// looked at before it is opened (openHostInput). False with a message in error for the
// first that is not.
bool checkHostPaths(HostOptions& options, std::string& error);

// After checkHostPaths, once choice is to run the system: opens the log (the
// options' or the default one) and the PCI dump for writing, each made when
// missing, and the logs directory (the options' or the default one, made when
// missing, one that takes files). None of them may reach a file given to be read
// or choice's own program file: not by any name or link, not in a given volume
// (by any mount of it), not on a file system stored on an input (a drive, an image
// behind a loop device that is one, through partitions and mapped devices), and
// one that is there already has no other name; nor may a file in the logs
// directory. The log is emptied: it holds one run. False with a message naming
// both, or the reason an output does not open; then nothing is made.
bool openHostOutputs(HostOptions& options, std::string& error);

// The log path the options name, or the default beside the packet.
std::string hostLogPath(HostOptions const& options);

// The logs directory the options name, or the default "logs" beside the log.
std::string hostLogsPath(HostOptions const& options);

// The kernel's start-up steps (once): database, relation maps, the kernel's own
// process, the I/O manager and the add-on directory. False when a step stopped it.
bool hostStartKernel();

// Sets up the machine, starts the kernel, starts the first program and then keeps
// the host alive; never returns. The options have passed checkHostPaths and
// openHostOutputs. A given file that fails when it is used (the packet does not
// read, the PCI dump does not write) ends the host with status 1 and a line; so
// does, at its end, a run whose logs lost lines (HostRunReport).
[[noreturn]] void w32HostMain(HostOptions const& options);

}
