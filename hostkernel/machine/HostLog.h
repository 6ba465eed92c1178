#pragma once

// The host log: one file per run that receives the host's console text and the
// programs' debug characters, a line at a time. A write that fails, or the file
// deleted while the host runs, is reported (HostRunReport).

#include <string>

namespace HostKernel {

// Opens (and empties) the log file; false when it cannot be written.
bool hostLogOpen(char const* path);
// Writes the log into a file already open for writing (choice's --log, opened
// before anything runs), emptied first; the descriptor stays the caller's, path
// names it in lines. False when it cannot be used.
bool hostLogUse(int descriptor, std::string const& path);
void hostLogClose();
void hostLogFlush();
// The debug-character operation: one character into the log (dropped when no log
// is open).
void hostDebugCharacter(char character);

}
