#pragma once

// The host log: one file per run that receives the host's console text and the
// programs' debug characters.

namespace HostKernel {

// Opens (and empties) the log file; false when it cannot be written.
bool hostLogOpen(char const* path);
// Writes the log into a file already open for writing (choice's --log, opened
// before anything runs), emptied first; the descriptor stays the caller's. False
// when it cannot be used.
bool hostLogUse(int descriptor);
void hostLogClose();
void hostLogFlush();
// The debug-character operation: one character into the log (dropped when no log
// is open).
void hostDebugCharacter(char character);

}
