#include "hostkernel/devices/HostPaths.h"

#include "hardware/machine/HostInputFile.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostPathWalk.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace HostKernel {

namespace {

constexpr size_t longestPath = 4096;

// How every path of a volume resolves: beneath its root, on its file system.
constexpr uint64_t volumeResolution = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;

// Opens relative beneath the directory root with the RESOLVE_* rules given (only
// BENEATH, NO_MAGICLINKS and NO_XDEV where the kernel has no openat2: the walk then
// keeps to them).
int resolveBeneath(int root, std::string const& relative, int flags, mode_t mode, uint64_t resolve)
{
    assert((resolve & ~volumeResolution) == 0);
    static std::atomic<bool> withoutOpenat2 { false };
    if (!withoutOpenat2.load(std::memory_order_relaxed)) {
        open_how how;
        memset(&how, 0, sizeof how);
        how.flags = uint64_t(flags | O_CLOEXEC);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = resolve;
        long file;
        do
            file = syscall(SYS_openat2, root, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
        while (file < 0 && errno == EINTR);
        if (file >= 0 || errno != ENOSYS)
            return int(file);
        if (!withoutOpenat2.exchange(true))
            HostDeviceCatalog::instance().log("Host files: no openat2 here, paths are walked name by name\n");
    }
    return openBeneathByWalk(root, relative, flags, mode, (resolve & RESOLVE_NO_XDEV) != 0);
}

bool writes(int flags)
{
    // O_TMPFILE holds the O_DIRECTORY bit: only all of it makes a file.
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) || (flags & O_TMPFILE) == O_TMPFILE;
}

}

bool parseHostPath(char const* name, HostPath& path)
{
    path = HostPath();
    if (!name)
        return false;
    size_t const length = strnlen(name, longestPath + 1);
    if (length < 2 || length > longestPath || name[1] != ':')
        return false;
    char const letter = name[0];
    if (letter >= 'A' && letter <= 'Z')
        path.letter = uint32_t(letter - 'A');
    else if (letter >= 'a' && letter <= 'z')
        path.letter = uint32_t(letter - 'a');
    else
        return false;
    std::string component;
    auto finish = [&path, &component]() {
        if (component.empty())
            return true;
        if (component == "." || component == "..")
            return false;
        if (!path.last.empty())
            path.parent += (path.parent.empty() ? "" : "/") + path.last;
        path.last = component;
        path.relative += (path.relative.empty() ? "" : "/") + component;
        component.clear();
        return true;
    };
    for (size_t i = 2; i < length; ++i) {
        char const c = name[i];
        if (c == '\\' || c == '/') {
            if (!finish())
                return false;
        } else {
            component += c;
        }
    }
    return finish();
}

bool hostPathWritable(HostPath const& path)
{
    CatalogVolume volume;
    return HostDeviceCatalog::instance().volume(path.letter, volume) && volume.given;
}

int openHostPath(HostPath const& path, int flags, mode_t mode)
{
    CatalogVolume volume;
    if (!HostDeviceCatalog::instance().volume(path.letter, volume)) {
        errno = ENOENT;
        return -1;
    }
    if (writes(flags) && !volume.given) {
        errno = EROFS;
        return -1;
    }
    int const root = openVolumeRoot(volume);
    if (root < 0)
        return -1;
    int const file = resolveBeneath(root, path.relative, flags, mode, volumeResolution);
    int const error = errno;
    close(root);
    errno = error;
    return file;
}

int openHostFile(HostPath const& path, int access, bool directories)
{
    bool const writing = access == O_RDWR;
    if (!writing && access != O_RDONLY) {
        errno = EINVAL;
        return -1;
    }
    if (writing && !hostPathWritable(path)) {
        errno = EROFS;
        return -1;
    }
    int const located = openHostPath(path, O_PATH);
    if (located < 0)
        return -1;
    struct stat status;
    int file = -1;
    if (fstat(located, &status) == 0) {
        bool const directory = directories && !writing && S_ISDIR(status.st_mode);
        if (S_ISREG(status.st_mode) || directory) {
            // The descriptor's link in /proc opens that very file, wherever the path leads
            // now, and without waiting (a lease another program holds on it).
            std::string const self = "/proc/self/fd/" + std::to_string(located);
            std::string why;
            file = openHostInput(self, access | (directory ? O_DIRECTORY : 0),
                                 directory ? HostInputKind::directory : HostInputKind::plainFile, why);
        } else {
            errno = EINVAL;
        }
    }
    int const error = errno;
    close(located);
    errno = error;
    return file;
}

int openHostParent(HostPath const& path)
{
    if (!hostPathWritable(path)) {
        errno = EROFS;
        return -1;
    }
    HostPath parent;
    parent.letter = path.letter;
    parent.relative = path.parent;
    return openHostPath(parent, O_PATH | O_DIRECTORY);
}

int openBeneathRoot(int root, std::string const& relative, int flags, mode_t mode)
{
    return resolveBeneath(root, relative, flags, mode, volumeResolution);
}

}
