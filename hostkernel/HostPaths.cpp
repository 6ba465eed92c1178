#include "hostkernel/HostPaths.h"

#include "hostkernel/HostDeviceCatalog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace HostKernel {

namespace {

constexpr size_t longestPath = 4096;

int openBeneath(int root, std::string const& relative, int flags, mode_t mode)
{
    open_how how;
    memset(&how, 0, sizeof how);
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long const file = syscall(SYS_openat2, root, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
        if (file < 0 && errno == EINTR)
            continue;
        if (file < 0 && errno == ENOSYS) {
            // Without openat2 the host cannot keep paths inside their volume: it opens none.
            static bool reported = false;
            if (!reported)
                HostDeviceCatalog::instance().log("Host files need openat2 (Linux 5.6 or later); none is opened\n");
            reported = true;
            errno = ENOSYS;
        }
        return int(file);
    }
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

int openHostPath(HostPath const& path, int flags, mode_t mode)
{
    CatalogVolume volume;
    if (!HostDeviceCatalog::instance().volume(path.letter, volume) || volume.directory < 0) {
        errno = ENOENT;
        return -1;
    }
    return openBeneath(volume.directory, path.relative, flags, mode);
}

int openHostParent(HostPath const& path)
{
    HostPath parent;
    parent.letter = path.letter;
    parent.relative = path.parent;
    return openHostPath(parent, O_PATH | O_DIRECTORY);
}

}
