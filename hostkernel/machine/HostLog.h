#pragma once

// The host log: one file per run that receives the host's console text and the
// programs' debug characters.

namespace HostKernel {

// Opens (and empties) the log file; false when it cannot be written.
bool hostLogOpen(char const* path);
void hostLogClose();
void hostLogFlush();
// The debug-character operation: one character into the log (dropped when no log
// is open).
void hostDebugCharacter(char character);

}
