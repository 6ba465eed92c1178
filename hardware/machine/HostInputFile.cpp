#include "hardware/machine/HostInputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HostKernel {

namespace {

uint8_t kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return HostInputKind::plainFile;
    if (S_ISBLK(mode))
        return HostInputKind::blockDevice;
    if (S_ISDIR(mode))
        return HostInputKind::directory;
    return 0;
}

}

std::string hostInputRefusal(uint8_t kinds)
{
    if (kinds == HostInputKind::directory)
        return "not a directory";
    if (kinds == HostInputKind::plainFile)
        return "not a plain file";
    return "neither an image file nor a block device";
}

int openHostInput(std::string const& path, int flags, uint8_t kinds, std::string& error)
{
    // Files of any size: this part is built without large-file offsets.
    struct stat64 status;
    int const descriptor = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_LARGEFILE);
    if (descriptor < 0) {
        // A FIFO opened for writing without a reader, a socket, a directory opened
        // for writing: what it is says more than the system's reason.
        int const reason = errno;
        bool const other = stat64(path.c_str(), &status) == 0 && !(kindOf(status.st_mode) & kinds);
        error = other ? hostInputRefusal(kinds) : std::strerror(reason);
        return -1;
    }
    if (fstat64(descriptor, &status) != 0 || !(kindOf(status.st_mode) & kinds)) {
        close(descriptor);
        error = hostInputRefusal(kinds);
        return -1;
    }
    if (!(flags & O_PATH) && fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        close(descriptor);
        return -1;
    }
    return descriptor;
}

}
