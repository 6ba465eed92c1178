#pragma once

// The file functions of the host function table on Linux, and the host's own file
// functions beyond the table (the "hostfs" set that hostLoadLibrary hands out):
// files and directories on host volumes, by paths of the form "C:\dir\file" that
// never leave their volume and write only volumes the user gave (see HostPaths).
// Only regular files are opened. A file opened for writing is held with an
// exclusive lock, one opened for reading with a shared one, so that two writers
// never meet. Handles given out are checked on every call.

#include "hostkernel/devices/HostFunctions.h"

#include <cstdint>

namespace HostKernel {

extern "C" {

KORVANE_HOST_FUNCTION void* w32FileOpen(char const* name);
KORVANE_HOST_FUNCTION void* w32FileCreate(char const* name);
KORVANE_HOST_FUNCTION void w32FileClose(void* file);
KORVANE_HOST_FUNCTION uint32_t w32FileWrite(void* file, void const* buffer, uint32_t count);
KORVANE_HOST_FUNCTION uint32_t w32FileRead(void* file, void* buffer, uint32_t count);
KORVANE_HOST_FUNCTION uint64_t w32FileSeek(void* file, uint32_t low, uint32_t high);
KORVANE_HOST_FUNCTION uint64_t w32FilePos(void* file);
KORVANE_HOST_FUNCTION uint64_t w32FileGetSize(void* file);
KORVANE_HOST_FUNCTION uint32_t w32FileSetSize();

KORVANE_HOST_FUNCTION void* hostFsOpenFile(char const* name, uint32_t writable);
KORVANE_HOST_FUNCTION uint32_t hostFsSetFileSize(void* file, uint32_t low, uint32_t high);
KORVANE_HOST_FUNCTION uint32_t hostFsCreateDirectory(char const* name);
KORVANE_HOST_FUNCTION uint32_t hostFsIsDirectory(char const* name);
KORVANE_HOST_FUNCTION uint32_t hostFsSetAttributes(char const* name, uint32_t readonly, uint32_t hidden);
KORVANE_HOST_FUNCTION void* hostFsListOpen(char const* name, uint32_t directories, uint32_t files);
KORVANE_HOST_FUNCTION uint32_t hostFsListCount(void* list);
KORVANE_HOST_FUNCTION uint32_t hostFsListName(void* list, uint32_t index, char* buffer, uint32_t bufferSize);
KORVANE_HOST_FUNCTION uint32_t hostFsListIsDirectory(void* list, uint32_t index);
KORVANE_HOST_FUNCTION uint64_t hostFsListSize(void* list, uint32_t index);
KORVANE_HOST_FUNCTION void hostFsListClose(void* list);
}

// The function of the hostfs set of that name, null when it has none.
void* hostFileSystemFunction(char const* name);

// File and listing handles given out and not yet closed (tests).
uint32_t openFileCount();

}
