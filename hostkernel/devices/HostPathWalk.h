#pragma once

// Opening a path beneath a directory where the kernel (or a user-mode emulator) has
// no openat2: the path is walked one name at a time, each opened O_PATH | O_NOFOLLOW
// beneath the last, with the same guarantees as openat2's RESOLVE_BENEATH:
//   - ".." goes back up a directory of the walk, never above the root (EXDEV);
//   - a symbolic link's text joins the names still to walk; an absolute one is
//     refused (EXDEV), more than 40 links end the walk (ELOOP);
//   - with stayOnMount, every step must stay on the root's mount (EXDEV), as with
//     RESOLVE_NO_XDEV.
// The last name is opened with the caller's flags (O_CREAT, O_EXCL, O_TRUNC,
// O_DIRECTORY, O_PATH, O_NOFOLLOW as for open(2)) once its O_PATH descriptor has
// passed the checks, by reopening that very descriptor, so the checked file is the
// file opened. Answers a descriptor (close-on-exec) or -1 with errno set.

#include <string>
#include <sys/types.h>

namespace HostKernel {

int openBeneathByWalk(int root, std::string const& relative, int flags, mode_t mode, bool stayOnMount);

}
