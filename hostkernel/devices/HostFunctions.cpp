#include "hostkernel/devices/HostFunctions.h"

#include "hostkernel/devices/HostCounters.h"
#include "hostkernel/devices/HostDrives.h"
#include "hostkernel/devices/HostFiles.h"
#include "hostkernel/devices/HostLogs.h"
#include "platform/hostcall/HostCall.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace HostKernel {

static_assert(HostCall::hasShape<HostCall::DateTime>(&w32getDate), "w32getDate");
static_assert(HostCall::hasShape<HostCall::LoadLibrary>(&hostLoadLibrary), "LoadLibrary");
static_assert(HostCall::hasShape<HostCall::GetProcAddress>(&hostGetProcAddress), "GetProcAddress");

namespace {

// The function sets that hostLoadLibrary hands out, by their handles.
constexpr uint32_t fileSystemLibraryHandle = 1;
constexpr uint32_t logsLibraryHandle = 2;
constexpr uint32_t countersLibraryHandle = 3;

template <class Function> uint32_t addressOf(Function function)
{
    return uint32_t(reinterpret_cast<uintptr_t>(function));
}

struct Entry {
    char const* name;
    std::atomic<uint32_t> address;
};

// In the table's order; the display and input entries are filled by their code.
Entry table[hostFunctionCount] = {
    { "getMouseEvent", { 0 } },
    { "getKeyboardEvent", { 0 } },
    { "w32DriveOpen", { addressOf(&w32DriveOpen) } },
    { "w32DriveClose", { addressOf(&w32DriveClose) } },
    { "w32DriveRead", { addressOf(&w32DriveRead) } },
    { "w32DriveWrite", { addressOf(&w32DriveWrite) } },
    { "w32DriveBlockSize", { addressOf(&w32DriveBlockSize) } },
    { "w32DriveBlockCount", { addressOf(&w32DriveBlockCount) } },
    { "w32DriveGetInfo", { addressOf(&w32DriveGetInfo) } },
    { "w32DriveSetLock", { addressOf(&w32DriveSetLock) } },
    { "w32DriveUpdate", { addressOf(&w32DriveUpdate) } },
    { "w32DriveDismount", { addressOf(&w32DriveDismount) } },
    { "w32DriveType", { addressOf(&w32DriveType) } },
    { "w32FreeSpace", { addressOf(&w32FreeSpace) } },
    { "w32getDate", { addressOf(&w32getDate) } },
    { "w32getTime", { addressOf(&w32getTime) } },
    { "w32FileOpen", { addressOf(&w32FileOpen) } },
    { "w32FileCreate", { addressOf(&w32FileCreate) } },
    { "w32FileClose", { addressOf(&w32FileClose) } },
    { "w32FileWrite", { addressOf(&w32FileWrite) } },
    { "w32FileRead", { addressOf(&w32FileRead) } },
    { "w32FileSeek", { addressOf(&w32FileSeek) } },
    { "w32FilePos", { addressOf(&w32FilePos) } },
    { "w32FileGetSize", { addressOf(&w32FileGetSize) } },
    { "w32FileSetSize", { addressOf(&w32FileSetSize) } },
    { "w32GetLogicalDrives", { addressOf(&w32GetLogicalDrives) } },
    { "FreeLibrary", { addressOf(&hostFreeLibrary) } },
    { "LoadLibrary", { addressOf(&hostLoadLibrary) } },
    { "GetProcAddress", { addressOf(&hostGetProcAddress) } },
    { "ddLockVideo", { 0 } },
    { "ddUnlockVideo", { 0 } },
};

void localNow(tm& now)
{
    time_t const seconds = time(nullptr);
    localtime_r(&seconds, &now);
}

}

uint32_t hostFunctionAddress(char const* name)
{
    if (!name)
        return 0;
    for (Entry const& entry : table) {
        if (strcmp(entry.name, name) == 0)
            return entry.address.load(std::memory_order_acquire);
    }
    return 0;
}

char const* hostFunctionName(uint32_t index)
{
    return index < hostFunctionCount ? table[index].name : nullptr;
}

bool setHostFunction(char const* name, void* address)
{
    if (!name)
        return false;
    for (char const* filled : { "getMouseEvent", "getKeyboardEvent", "ddLockVideo", "ddUnlockVideo" }) {
        if (strcmp(filled, name) != 0)
            continue;
        for (Entry& entry : table) {
            if (strcmp(entry.name, name) == 0)
                entry.address.store(uint32_t(reinterpret_cast<uintptr_t>(address)), std::memory_order_release);
        }
        return true;
    }
    return false;
}

extern "C" {

KORVANE_HOST_FUNCTION uint32_t hostLoadLibrary(char const* name)
{
    if (name && strcmp(name, HostCall::fileSystemLibrary) == 0)
        return fileSystemLibraryHandle;
    if (name && strcmp(name, HostCall::countersLibrary) == 0)
        return countersLibraryHandle;
    return name && strcmp(name, HostCall::logsLibrary) == 0 ? logsLibraryHandle : 0;
}

KORVANE_HOST_FUNCTION void* hostGetProcAddress(uint32_t library, char const* name)
{
    if (library == logsLibraryHandle)
        return hostLogsFunction(name);
    if (library == countersLibraryHandle)
        return hostCountersFunction(name);
    return library == fileSystemLibraryHandle ? hostFileSystemFunction(name) : nullptr;
}

KORVANE_HOST_FUNCTION uint32_t hostFreeLibrary(uint32_t library)
{
    return library == fileSystemLibraryHandle || library == logsLibraryHandle || library == countersLibraryHandle ? 1
                                                                                                                  : 0;
}

KORVANE_HOST_FUNCTION void w32getDate(int32_t* year, int32_t* month, int32_t* day)
{
    tm now;
    localNow(now);
    if (year)
        *year = now.tm_year + 1900;
    if (month)
        *month = now.tm_mon + 1;
    if (day)
        *day = now.tm_mday;
}

KORVANE_HOST_FUNCTION void w32getTime(int32_t* hour, int32_t* minute, int32_t* second)
{
    tm now;
    localNow(now);
    if (hour)
        *hour = now.tm_hour;
    if (minute)
        *minute = now.tm_min;
    if (second)
        *second = now.tm_sec;
}
}

}
