#pragma once

// What went wrong, while the system ran, with what choice writes for the user: a
// log that stopped taking its lines (its file system full, the file deleted), or a
// program run for the user that did not do its work (the log writer saved nothing).
// Each is said on standard error; the host then ends with status 1 and says them
// all again.

#include <cstddef>
#include <string>

namespace HostKernel {

// Writes count bytes to an output whole (a write a signal cut short goes on);
// false when the output took fewer.
bool writeAll(int descriptor, char const* bytes, size_t count);

// Writing to the output (its words: "log /x/run.log") failed for the reason. The
// first time for an output, one line on standard error at once.
void reportLostOutput(std::string const& output, std::string const& reason);

// The work a program was run for failed: the line is said when the host ends.
void reportFailedWork(std::string const& line);

// Says every loss and failure again on standard error; the status the host ends
// with: 1 when there was one (unless status says more), else status.
int endOfRunStatus(int status);

// Forgets every loss and failure (tests).
void resetRunReport();

}
