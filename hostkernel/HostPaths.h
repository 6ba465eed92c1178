#pragma once

// Paths of host volumes as the system's programs write them: a drive letter and a
// colon, then names separated by "\" (or "/"), as in "C:\Korvane Images\data".
// A path stays inside its volume: "." and ".." are refused, and opening resolves
// beneath the volume's root, so that no symbolic link leads out of it.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace HostKernel {

struct HostPath {
    uint32_t letter = 0;    // 0 = A
    std::string relative;   // "Korvane Images/data"; empty for the volume's root
    std::string parent;     // the relative path of the directory holding the last name
    std::string last;       // the last name; empty for the root
};

// False for anything that is no path of a volume or leaves it.
bool parseHostPath(char const* name, HostPath& path);

// Opens the path beneath its volume's root (open flags and mode as for open(2));
// -1 with errno set on failure (ENOENT for a volume that is not there).
int openHostPath(HostPath const& path, int flags, mode_t mode = 0);
// The directory that holds the path's last name, for the *at calls (O_PATH).
int openHostParent(HostPath const& path);

}
