#pragma once

// Paths of host volumes as the system's programs write them: a drive letter and a
// colon, then names separated by "\" (or "/"), as in "C:\Korvane Images\data".
// A path stays inside its volume: "." and ".." are refused, and opening resolves
// beneath the volume's root without crossing into another file system, so that
// neither a symbolic link nor a mount point leads out of it. Only volumes the user
// gave take writes; the ones the host found itself are read-only.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace HostKernel {

struct HostPath {
    uint32_t letter = 0; // 0 = A
    std::string relative; // "Korvane Images/data"; empty for the volume's root
    std::string parent; // the relative path of the directory holding the last name
    std::string last; // the last name; empty for the root
};

// False for anything that is no path of a volume or leaves it.
bool parseHostPath(char const* name, HostPath& path);

// True when the path's volume takes writes.
bool hostPathWritable(HostPath const& path);

// Opens the path beneath its volume's root (open flags and mode as for open(2));
// -1 with errno set on failure: ENOENT for a volume that is not there, EROFS for a
// writing open (O_WRONLY, O_RDWR, O_CREAT, O_TRUNC) on a read-only volume.
int openHostPath(HostPath const& path, int flags, mode_t mode = 0);
// Opens a regular file of the path (access O_RDONLY or O_RDWR), or with directories
// set also a directory (O_RDONLY only). The type is checked on an O_PATH descriptor
// first, so that nothing else, no device node or FIFO, is ever opened (EINVAL).
int openHostFile(HostPath const& path, int access, bool directories = false);
// The directory that holds the path's last name, for the *at calls that make
// things in it (O_PATH); EROFS on a read-only volume.
int openHostParent(HostPath const& path);

// Opens relative beneath the directory root by the same rules as a volume's paths.
int openBeneathRoot(int root, std::string const& relative, int flags, mode_t mode = 0);

}
