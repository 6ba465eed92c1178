#include "hostkernel/devices/HostFiles.h"

#include "hostkernel/devices/HostHandles.h"
#include "hostkernel/devices/HostPaths.h"
#include "platform/hostcall/HostCall.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace HostKernel {

static_assert(HostCall::hasShape<HostCall::FileOpen>(&w32FileOpen), "w32FileOpen");
static_assert(HostCall::hasShape<HostCall::FileRead>(&w32FileRead), "w32FileRead");
static_assert(HostCall::hasShape<HostCall::FileWrite>(&w32FileWrite), "w32FileWrite");
static_assert(HostCall::hasShape<HostCall::FileSeek>(&w32FileSeek), "w32FileSeek");
static_assert(HostCall::hasShape<HostCall::FileValue>(&w32FileGetSize), "w32FileGetSize");
static_assert(HostCall::hasShape<HostCall::FileSystem::OpenFile>(&hostFsOpenFile), "openFile");
static_assert(HostCall::hasShape<HostCall::FileSystem::ListOpen>(&hostFsListOpen), "listOpen");
static_assert(HostCall::hasShape<HostCall::FileSystem::ListName>(&hostFsListName), "listName");
static_assert(HostCall::hasShape<HostCall::FileSystem::ListSize>(&hostFsListSize), "listSize");

namespace {

constexpr uint64_t noPosition = ~0ull;

struct File {
    std::mutex mutex;
    int descriptor = -1;
    bool writable = false;
    ~File()
    {
        if (descriptor >= 0)
            close(descriptor);
    }
};

struct Listing {
    struct Entry {
        std::string name;
        bool directory = false;
        uint64_t size = 0;
    };
    std::vector<Entry> entries;
};

// Made once and never destroyed: host functions may run while the host ends.
Handles<File>& files()
{
    static auto* handles = new Handles<File>();
    return *handles;
}

Handles<Listing>& listings()
{
    static auto* handles = new Handles<Listing>();
    return *handles;
}

// Opens (or creates) a regular file of a host volume and locks it as its access
// needs. Creating never opens a file that exists; opening checks the type first.
void* openRegular(char const* name, bool writable, bool create)
{
    HostPath path;
    if (!parseHostPath(name, path) || path.last.empty())
        return nullptr;
    auto file = std::make_shared<File>();
    int const access = writable ? O_RDWR : O_RDONLY;
    file->descriptor = create ? openHostPath(path, access | O_CREAT | O_EXCL | O_NOCTTY, 0666)
                              : openHostFile(path, access);
    if (file->descriptor < 0)
        return nullptr;
    file->writable = writable;
    if (flock(file->descriptor, (file->writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return nullptr;
    return files().add(file);
}

uint32_t transfer(void* handle, bool reading, uint8_t* data, uint32_t count)
{
    std::shared_ptr<File> file = files().find(handle);
    if (!file || !data || (!reading && !file->writable))
        return 0;
    std::lock_guard<std::mutex> guard(file->mutex);
    uint32_t done = 0;
    while (done < count) {
        ssize_t const moved = reading ? read(file->descriptor, data + done, count - done)
                                      : write(file->descriptor, data + done, count - done);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            break;
        done += uint32_t(moved);
    }
    return done;
}

uint64_t seek(void* handle, off_t offset, int whence)
{
    std::shared_ptr<File> file = files().find(handle);
    if (!file)
        return noPosition;
    std::lock_guard<std::mutex> guard(file->mutex);
    off_t const position = lseek(file->descriptor, offset, whence);
    return position < 0 ? noPosition : uint64_t(position);
}

}

uint32_t openFileCount()
{
    return uint32_t(files().count() + listings().count());
}

extern "C" {

KORVANE_HOST_FUNCTION void* w32FileOpen(char const* name)
{
    return openRegular(name, true, false);
}

KORVANE_HOST_FUNCTION void* w32FileCreate(char const* name)
{
    return openRegular(name, true, true);
}

KORVANE_HOST_FUNCTION void w32FileClose(void* file)
{
    files().remove(file);
}

KORVANE_HOST_FUNCTION uint32_t w32FileWrite(void* file, void const* buffer, uint32_t count)
{
    return transfer(file, false, static_cast<uint8_t*>(const_cast<void*>(buffer)), count);
}

KORVANE_HOST_FUNCTION uint32_t w32FileRead(void* file, void* buffer, uint32_t count)
{
    return transfer(file, true, static_cast<uint8_t*>(buffer), count);
}

KORVANE_HOST_FUNCTION uint64_t w32FileSeek(void* file, uint32_t low, uint32_t high)
{
    uint64_t const position = uint64_t(high) << 32 | low;
    if (position > uint64_t(INT64_MAX))
        return noPosition;
    return seek(file, off_t(position), SEEK_SET);
}

KORVANE_HOST_FUNCTION uint64_t w32FilePos(void* file)
{
    return seek(file, 0, SEEK_CUR);
}

KORVANE_HOST_FUNCTION uint64_t w32FileGetSize(void* handle)
{
    std::shared_ptr<File> file = files().find(handle);
    struct stat status;
    if (!file || fstat(file->descriptor, &status) != 0)
        return noPosition;
    return uint64_t(status.st_size);
}

KORVANE_HOST_FUNCTION uint32_t w32FileSetSize()
{
    return 0;
}

KORVANE_HOST_FUNCTION void* hostFsOpenFile(char const* name, uint32_t writable)
{
    return openRegular(name, writable != 0, false);
}

KORVANE_HOST_FUNCTION uint32_t hostFsSetFileSize(void* handle, uint32_t low, uint32_t high)
{
    std::shared_ptr<File> file = files().find(handle);
    uint64_t const size = uint64_t(high) << 32 | low;
    if (!file || !file->writable || size > uint64_t(INT64_MAX))
        return 0;
    std::lock_guard<std::mutex> guard(file->mutex);
    return ftruncate(file->descriptor, off_t(size)) == 0 ? 1 : 0;
}

KORVANE_HOST_FUNCTION uint32_t hostFsCreateDirectory(char const* name)
{
    HostPath path;
    if (!parseHostPath(name, path))
        return 0;
    if (path.last.empty())
        return hostFsIsDirectory(name);
    int const parent = openHostParent(path);
    if (parent < 0)
        return 0;
    uint32_t made = 0;
    struct stat status;
    if (mkdirat(parent, path.last.c_str(), 0777) == 0)
        made = 1;
    else if (errno == EEXIST && fstatat(parent, path.last.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
             && S_ISDIR(status.st_mode))
        made = 1;
    close(parent);
    return made;
}

KORVANE_HOST_FUNCTION uint32_t hostFsIsDirectory(char const* name)
{
    HostPath path;
    if (!parseHostPath(name, path))
        return 0;
    int const directory = openHostPath(path, O_PATH | O_DIRECTORY);
    if (directory < 0)
        return 0;
    close(directory);
    return 1;
}

KORVANE_HOST_FUNCTION uint32_t hostFsSetAttributes(char const* name, uint32_t readonly, uint32_t)
{
    // Linux has no hidden files apart from their names; only the write bits change.
    HostPath path;
    if (!parseHostPath(name, path) || !hostPathWritable(path))
        return 0;
    int const file = openHostFile(path, O_RDONLY, true);
    if (file < 0)
        return 0;
    struct stat status;
    uint32_t done = 0;
    if (fstat(file, &status) == 0) {
        mode_t const mode = readonly ? (status.st_mode & ~mode_t(0222)) : (status.st_mode | S_IWUSR);
        done = fchmod(file, mode & 07777) == 0 ? 1 : 0;
    }
    close(file);
    return done;
}

KORVANE_HOST_FUNCTION void* hostFsListOpen(char const* name, uint32_t directories, uint32_t regularFiles)
{
    HostPath path;
    if (!parseHostPath(name, path))
        return nullptr;
    int const directory = openHostPath(path, O_RDONLY | O_DIRECTORY);
    if (directory < 0)
        return nullptr;
    DIR* stream = fdopendir(directory);
    if (!stream) {
        close(directory);
        return nullptr;
    }
    auto listing = std::make_shared<Listing>();
    while (dirent* entry = readdir(stream)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        struct stat status;
        if (fstatat(dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        bool const isDirectory = S_ISDIR(status.st_mode);
        if ((isDirectory && directories) || (S_ISREG(status.st_mode) && regularFiles))
            listing->entries.push_back({ entry->d_name, isDirectory, isDirectory ? 0 : uint64_t(status.st_size) });
    }
    closedir(stream);
    std::sort(listing->entries.begin(), listing->entries.end(),
              [](Listing::Entry const& a, Listing::Entry const& b) { return a.name < b.name; });
    return listings().add(listing);
}

KORVANE_HOST_FUNCTION uint32_t hostFsListCount(void* handle)
{
    std::shared_ptr<Listing> listing = listings().find(handle);
    return listing ? uint32_t(listing->entries.size()) : 0;
}

KORVANE_HOST_FUNCTION uint32_t hostFsListName(void* handle, uint32_t index, char* buffer, uint32_t bufferSize)
{
    std::shared_ptr<Listing> listing = listings().find(handle);
    if (!listing || index >= listing->entries.size() || !buffer || bufferSize == 0)
        return 0;
    std::string const& name = listing->entries[index].name;
    if (name.size() >= bufferSize)
        return 0;
    memcpy(buffer, name.c_str(), name.size() + 1);
    return 1;
}

KORVANE_HOST_FUNCTION uint32_t hostFsListIsDirectory(void* handle, uint32_t index)
{
    std::shared_ptr<Listing> listing = listings().find(handle);
    return listing && index < listing->entries.size() && listing->entries[index].directory ? 1 : 0;
}

KORVANE_HOST_FUNCTION uint64_t hostFsListSize(void* handle, uint32_t index)
{
    std::shared_ptr<Listing> listing = listings().find(handle);
    return listing && index < listing->entries.size() ? listing->entries[index].size : 0;
}

KORVANE_HOST_FUNCTION void hostFsListClose(void* handle)
{
    listings().remove(handle);
}
}

void* hostFileSystemFunction(char const* name)
{
    using namespace HostCall::FileSystem;
    static NamedFunction const functions[] = {
        { openFileName, reinterpret_cast<void*>(&hostFsOpenFile) },
        { setFileSizeName, reinterpret_cast<void*>(&hostFsSetFileSize) },
        { createDirectoryName, reinterpret_cast<void*>(&hostFsCreateDirectory) },
        { isDirectoryName, reinterpret_cast<void*>(&hostFsIsDirectory) },
        { setAttributesName, reinterpret_cast<void*>(&hostFsSetAttributes) },
        { listOpenName, reinterpret_cast<void*>(&hostFsListOpen) },
        { listCountName, reinterpret_cast<void*>(&hostFsListCount) },
        { listNameName, reinterpret_cast<void*>(&hostFsListName) },
        { listIsDirectoryName, reinterpret_cast<void*>(&hostFsListIsDirectory) },
        { listSizeName, reinterpret_cast<void*>(&hostFsListSize) },
        { listCloseName, reinterpret_cast<void*>(&hostFsListClose) },
    };
    return findNamedFunction(functions, name);
}

}
