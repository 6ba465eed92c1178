#include "hostkernel/devices/HostLogs.h"

#include "hardware/machine/HostInputFile.h"
#include "hostkernel/devices/HostHandles.h"
#include "hostkernel/devices/HostPaths.h"
#include "hostkernel/devices/HostRunReport.h"
#include "platform/hostcall/HostCall.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace HostKernel {

static_assert(HostCall::hasShape<HostCall::Logs::Open>(&hostLogOpen), "logOpen");
static_assert(HostCall::hasShape<HostCall::Logs::Write>(&hostLogWrite), "logWrite");
static_assert(HostCall::hasShape<HostCall::Logs::Read>(&hostLogRead), "logRead");
static_assert(HostCall::hasShape<HostCall::Logs::Size>(&hostLogSize), "logSize");
static_assert(HostCall::hasShape<HostCall::Logs::ListOpen>(&hostLogListOpen), "logListOpen");
static_assert(HostCall::hasShape<HostCall::Logs::ListName>(&hostLogListName), "logListName");
static_assert(HostCall::hasShape<HostCall::Logs::NotSaved>(&hostLogsNotSaved), "logsNotSaved");

namespace {

constexpr size_t longestName = 255;
// The longest reason of the log writer that is said whole.
constexpr size_t longestReason = 1024;

struct Log {
    std::mutex mutex;
    int descriptor = -1;
    std::string path; // for the line that says it lost a write
    bool writable = false;
    bool full = false;
    uint32_t sizeLimit = 0;
    ~Log()
    {
        if (descriptor >= 0)
            close(descriptor);
    }
};

struct LogListing {
    std::vector<std::string> names;
};

Handles<Log>& logs()
{
    static auto* handles = new Handles<Log>();
    return *handles;
}

Handles<LogListing>& listings()
{
    static auto* handles = new Handles<LogListing>();
    return *handles;
}

std::mutex directoryMutex;
int directoryDescriptor = -1;
std::string directoryPath;

// A copy of the directory's descriptor for one call, -1 when there is none; its
// path in path.
int logsDirectory(std::string& path)
{
    std::lock_guard<std::mutex> guard(directoryMutex);
    path = directoryPath;
    return directoryDescriptor < 0 ? -1 : fcntl(directoryDescriptor, F_DUPFD_CLOEXEC, 0);
}

void useDirectory(int descriptor, std::string const& path)
{
    std::lock_guard<std::mutex> guard(directoryMutex);
    if (directoryDescriptor >= 0)
        close(directoryDescriptor);
    directoryDescriptor = descriptor;
    directoryPath = path;
}

bool plainName(char const* name)
{
    if (!name)
        return false;
    size_t const length = strnlen(name, longestName + 1);
    if (length == 0 || length > longestName || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return strpbrk(name, "/\\") == nullptr;
}

}

bool setLogsDirectory(std::string const& path, std::string& error)
{
    if (path.empty()) {
        error = "logs: no directory named";
        return false;
    }
    bool made = false;
    std::string reason;
    std::shared_ptr<HeldFile> const directory = openHostOutputDirectory(path, {}, made, reason);
    if (!directory) {
        error = "logs " + path + ": " + reason;
        return false;
    }
    if (!useLogsDirectory(directory->descriptor(), path)) {
        error = "logs " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool useLogsDirectory(int descriptor, std::string const& path)
{
    int const own = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return false;
    useDirectory(own, path);
    return true;
}

void resetLogsDirectory()
{
    useDirectory(-1, std::string());
}

extern "C" {

KORVANE_HOST_FUNCTION void* hostLogOpen(char const* name, uint32_t mode, uint32_t sizeLimit)
{
    using namespace HostCall::Logs;
    if (!plainName(name) || mode > emptyMode)
        return nullptr;
    std::string path;
    int const directory = logsDirectory(path);
    if (directory < 0)
        return nullptr;
    // Non-blocking, so that a FIFO put there never holds the open; only regular files
    // are kept, and written only when this is their one name: a hard link to any
    // other file is never emptied or written (so the emptying waits for the check).
    int flags = O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    if (mode == readMode)
        flags |= O_RDONLY;
    else
        flags |= O_WRONLY | O_APPEND | O_CREAT;
    auto log = std::make_shared<Log>();
    log->descriptor = openBeneathRoot(directory, name, flags, 0666);
    close(directory);
    struct stat status;
    if (log->descriptor < 0 || fstat(log->descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    log->writable = mode != readMode;
    if (log->writable && status.st_nlink != 1)
        return nullptr;
    if (mode == emptyMode && ftruncate(log->descriptor, 0) != 0)
        return nullptr;
    log->path = path + "/" + name;
    log->sizeLimit = sizeLimit;
    return logs().add(log);
}

KORVANE_HOST_FUNCTION uint32_t hostLogWrite(void* handle, void const* buffer, uint32_t count)
{
    std::shared_ptr<Log> log = logs().find(handle);
    if (!log || !log->writable || !buffer)
        return 0;
    std::lock_guard<std::mutex> guard(log->mutex);
    if (log->full)
        return count;
    struct stat status;
    if (fstat(log->descriptor, &status) != 0)
        return 0;
    if (status.st_nlink == 0)
        reportLostOutput("log " + log->path, "the file was deleted");
    uint64_t const size = uint64_t(status.st_size);
    uint64_t const notice = strlen(logFullNotice);
    if (size + count + notice <= log->sizeLimit) {
        if (writeAll(log->descriptor, static_cast<char const*>(buffer), count))
            return count;
        reportLostOutput("log " + log->path, std::strerror(errno));
        return 0;
    }
    log->full = true;
    if (size + notice <= log->sizeLimit)
        writeAll(log->descriptor, logFullNotice, notice);
    return count;
}

KORVANE_HOST_FUNCTION uint32_t hostLogRead(void* handle, void* buffer, uint32_t count)
{
    std::shared_ptr<Log> log = logs().find(handle);
    if (!log || log->writable || !buffer)
        return 0;
    std::lock_guard<std::mutex> guard(log->mutex);
    ssize_t got;
    do
        got = read(log->descriptor, buffer, count);
    while (got < 0 && errno == EINTR);
    return got > 0 ? uint32_t(got) : 0;
}

KORVANE_HOST_FUNCTION uint32_t hostLogSize(void* handle)
{
    std::shared_ptr<Log> log = logs().find(handle);
    struct stat status;
    if (!log || fstat(log->descriptor, &status) != 0)
        return 0;
    return status.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(status.st_size);
}

KORVANE_HOST_FUNCTION void hostLogClose(void* handle)
{
    logs().remove(handle);
}

KORVANE_HOST_FUNCTION void* hostLogListOpen()
{
    std::string path;
    int const directory = logsDirectory(path);
    if (directory < 0)
        return nullptr;
    int const readable = openBeneathRoot(directory, "", O_RDONLY | O_DIRECTORY);
    close(directory);
    DIR* stream = readable < 0 ? nullptr : fdopendir(readable);
    if (!stream) {
        if (readable >= 0)
            close(readable);
        return nullptr;
    }
    auto listing = std::make_shared<LogListing>();
    while (dirent* entry = readdir(stream)) {
        struct stat status;
        if (fstatat(dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)
            && plainName(entry->d_name))
            listing->names.push_back(entry->d_name);
    }
    closedir(stream);
    std::sort(listing->names.begin(), listing->names.end());
    return listings().add(listing);
}

KORVANE_HOST_FUNCTION uint32_t hostLogListCount(void* handle)
{
    std::shared_ptr<LogListing> listing = listings().find(handle);
    return listing ? uint32_t(listing->names.size()) : 0;
}

KORVANE_HOST_FUNCTION uint32_t hostLogListName(void* handle, uint32_t index, char* buffer, uint32_t bufferSize)
{
    std::shared_ptr<LogListing> listing = listings().find(handle);
    if (!listing || index >= listing->names.size() || !buffer || listing->names[index].size() >= bufferSize)
        return 0;
    memcpy(buffer, listing->names[index].c_str(), listing->names[index].size() + 1);
    return 1;
}

KORVANE_HOST_FUNCTION void hostLogListClose(void* handle)
{
    listings().remove(handle);
}

KORVANE_HOST_FUNCTION void hostLogsNotSaved(char const* reason)
{
    std::string said = reason ? std::string(reason, strnlen(reason, longestReason)) : std::string();
    for (char& c : said) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    reportFailedWork("the log writer failed: " + (said.empty() ? std::string("no reason given") : said));
}
}

void* hostLogsFunction(char const* name)
{
    using namespace HostCall::Logs;
    static NamedFunction const functions[] = {
        { openName, reinterpret_cast<void*>(&hostLogOpen) },
        { writeName, reinterpret_cast<void*>(&hostLogWrite) },
        { readName, reinterpret_cast<void*>(&hostLogRead) },
        { sizeName, reinterpret_cast<void*>(&hostLogSize) },
        { closeName, reinterpret_cast<void*>(&hostLogClose) },
        { listOpenName, reinterpret_cast<void*>(&hostLogListOpen) },
        { listCountName, reinterpret_cast<void*>(&hostLogListCount) },
        { listNameName, reinterpret_cast<void*>(&hostLogListName) },
        { listCloseName, reinterpret_cast<void*>(&hostLogListClose) },
        { notSavedName, reinterpret_cast<void*>(&hostLogsNotSaved) },
    };
    return findNamedFunction(functions, name);
}

uint32_t openLogCount()
{
    return uint32_t(logs().count() + listings().count());
}

}
