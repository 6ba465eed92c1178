#pragma once

// The host's logs directory, which the system sees as "/logs/": the log files of
// the programs of a run. Files are reached by plain names only (no separators, no
// "." or ".."), opened beneath the directory so nothing leads out of it, and written
// only while that name is their only one. A log's writes never take it past the size
// limit given at its open: when a line does not fit, it and every later line of that
// open are dropped, and the line logFullNotice says so (when it still fits). A write
// that fails, or a log deleted while it is written, is reported (HostRunReport).

#include "hostkernel/devices/HostFunctions.h"

#include <cstdint>
#include <string>

namespace HostKernel {

constexpr char const* logFullNotice = "Log size limit reached, later lines dropped.\n";

// Makes the directory when it is not there and uses it from now on. False with a
// message in error when it cannot be made or is no directory the host can write.
bool setLogsDirectory(std::string const& path, std::string& error);
// Uses the directory open as descriptor (a copy of it), checked by the caller, from
// now on; path names it in lines. False when the descriptor cannot be copied.
bool useLogsDirectory(int descriptor, std::string const& path);
// No logs directory any more: every open fails (tests).
void resetLogsDirectory();

extern "C" {
KORVANE_HOST_FUNCTION void* hostLogOpen(char const* name, uint32_t mode, uint32_t sizeLimit);
KORVANE_HOST_FUNCTION uint32_t hostLogWrite(void* log, void const* buffer, uint32_t count);
KORVANE_HOST_FUNCTION uint32_t hostLogRead(void* log, void* buffer, uint32_t count);
KORVANE_HOST_FUNCTION uint32_t hostLogSize(void* log);
KORVANE_HOST_FUNCTION void hostLogClose(void* log);
KORVANE_HOST_FUNCTION void* hostLogListOpen();
KORVANE_HOST_FUNCTION uint32_t hostLogListCount(void* list);
KORVANE_HOST_FUNCTION uint32_t hostLogListName(void* list, uint32_t index, char* buffer, uint32_t bufferSize);
KORVANE_HOST_FUNCTION void hostLogListClose(void* list);
KORVANE_HOST_FUNCTION void hostLogsNotSaved(char const* reason);
}

// The function of the hostlogs set of that name, null when it has none.
void* hostLogsFunction(char const* name);

// Logs and listings given out and not yet closed (tests).
uint32_t openLogCount();

}
