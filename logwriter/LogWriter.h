#pragma once

#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatFile.h"
#include "disk/Disk.h"
#include "logwriter/FloppyLogWriter.h"
#include "platform/oshostfs/W32FileSys.h"
#include "platform/osterminal/TerminalMan.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/textio/CharPrinter.h"

#include <cstdint>

// The log writer: saves every log file of "/logs/" onto a medium the user can take
// away. Under the host it appends them to one new host file; else it offers the
// removable drives in a menu and writes a new file "KORVXnnn.LOG" onto a FAT
// floppy or disk (or copies one named file onto a disk). Everything it has to
// say goes to the terminal as lines.
class LogWriter {
public:
    static constexpr char const* logsDirectory = "/logs/";
    static constexpr char const* logMode = "log";
    // Log files are numbered 1 to 999 (8.3 names).
    static constexpr uint32_t lastLogNumber = 999;

    explicit LogWriter(Ref<TerminalMan> const& terminal);

    // One run. firstArgument is empty when none was given. hosted: the system
    // runs on the host; the host file is written then unless firstArgument is
    // "log", which asks for the menu (with the drives given to the host in it),
    // whose result then stays until a key is pressed.
    void run(Ref<String> const& firstArgument, bool hosted);

    // The name of log file n: "KORVX" + n in three digits + ".LOG", or with
    // dotted false the 11-byte directory form "KORVX001LOG".
    static Ref<String> logFileName(uint32_t n, bool dotted);

    bool errorReported() const { return m_error; }
    // Under the host, the line that said why the host file holds the logs not at all
    // or not whole; empty when it holds them (or the run was not a host file's).
    Ref<String> const& hostFailure() const { return m_hostFailure; }

private:
    // The log block of one file: lead-in, name, lead-out, contents.
    class LogBlock;
    // Calls write for each log block in the directory's order; a file that does
    // not open is told and skipped. False when write refused a block.
    template <class Write> bool forEachLogBlock(Write write);

    void hostMode(Ref<String> const& path);
    void nativeMode(Ref<String> const& firstArgument, bool hosted);
    // The menu and the write to the drive chosen; false when the user left the menu.
    bool menuRun(Ref<String> const& firstArgument, bool hosted);
    // The host reports that it will not write the device.
    bool writeRefused(Ref<String> const& device);
    // Waits for a key press (or until no key can come any more).
    void holdResult();
    void floppyFlow(Ref<String> const& device);
    void diskFlow(Ref<String> const& label, Ref<String> const& device, Ref<String> const& firstArgument);
    Ref<FATVolume> findVolume(Ref<Disk> const& disk);
    void writeLogFile(Ref<FATVolume> const& volume);
    void copyFile(Ref<FATVolume> const& volume, Ref<String> const& name);
    void reportFloppyError(FloppyLogWriter const& floppy, bool afterClose);
    void reportError(char const* text);
    // Prints the host mode's error line (the text, then the path when there is one)
    // and keeps it as the host failure.
    void reportHostFailure(char const* text, Ref<String> const& path);

    Ref<TerminalMan> m_terminal;
    Ref<TerminalScreen> m_screen;
    Ref<CharPrinter> m_printer;
    bool m_error = false;
    Ref<String> m_hostFailure;
};
