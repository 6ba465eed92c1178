#include "hardware/machine/HostInputFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace HostKernel {

namespace {

constexpr mode_t outputMode = 0666; // less the user's mask
constexpr uint32_t symbolicLinkDepth = 40; // as the kernel follows them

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

// Takes O_NONBLOCK off again once the kind is known.
bool blockingAgain(int descriptor, std::string& error)
{
    if (fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

// The path an open descriptor leads to now; empty when it cannot be read.
std::string pathOf(int descriptor)
{
    char path[PATH_MAX];
    ssize_t const length = readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), path, sizeof path);
    if (length <= 0 || size_t(length) >= sizeof path || path[0] != '/')
        return std::string();
    return std::string(path, size_t(length));
}

// The input that is the file, or that holds the directory or one above it in its
// tree; null when none is.
HostInputRole const* inputAt(int descriptor, bool directory, std::vector<HostInputRole> const& inputs)
{
    HostFileIdentity identity;
    if (!hostFileIdentity(descriptor, identity))
        return nullptr;
    for (HostInputRole const& input : inputs) {
        if (input.identity == identity && input.tree == directory)
            return &input;
    }
    if (!directory)
        return nullptr;
    int const parent = openat(descriptor, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return nullptr;
    HostFileIdentity above;
    HostInputRole const* found = nullptr;
    // The root is its own parent.
    if (hostFileIdentity(parent, above) && !(above == identity))
        found = inputAt(parent, true, inputs);
    close(parent);
    return found;
}

// The words for an output that meets an input.
std::string clash(HostInputRole const& input)
{
    return input.tree ? "inside " + input.role : "the same file as " + input.role;
}

struct OutputPlace {
    int directory = -1;
    std::string name;
    ~OutputPlace()
    {
        if (directory >= 0)
            close(directory);
    }
};

// The directory a path's last name is in, opened; false with error when it does not open.
bool openPlace(std::string const& path, OutputPlace& place, std::string& error)
{
    size_t const slash = path.find_last_of('/');
    std::string const directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    place.directory = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (place.directory < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (place.name.empty() || place.name == "." || place.name == "..") {
        error = hostInputRefusal(HostInputKind::plainFile);
        return false;
    }
    return true;
}

// Makes the file the path names in its directory unless that lies in an input's
// tree; a symbolic link to nothing is followed to where it leads (depth links so far).
int makeOutput(std::string const& path, std::vector<HostInputRole> const& inputs, std::string& error,
               uint32_t depth = 0)
{
    OutputPlace place;
    if (!openPlace(path, place, error))
        return -1;
    if (HostInputRole const* input = inputAt(place.directory, true, inputs)) {
        error = clash(*input);
        return -1;
    }
    int const file = openat(place.directory, place.name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_LARGEFILE,
                            outputMode);
    if (file >= 0 || errno != EEXIST) {
        if (file < 0)
            error = std::strerror(errno);
        return file;
    }
    char target[PATH_MAX];
    ssize_t const length = readlinkat(place.directory, place.name.c_str(), target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target || depth >= symbolicLinkDepth) {
        error = std::strerror(length > 0 ? ELOOP : EEXIST);
        return -1;
    }
    std::string next(target, size_t(length));
    std::string const directory = next[0] == '/' ? std::string() : pathOf(place.directory);
    if (next[0] != '/' && directory.empty()) {
        error = "its directory cannot be found";
        return -1;
    }
    return makeOutput(next[0] == '/' ? next : directory + "/" + next, inputs, error, depth + 1);
}

// Refuses an opened output that is an input or lies in an input's tree.
bool apartFromInputs(int file, std::vector<HostInputRole> const& inputs, std::string& error)
{
    if (HostInputRole const* input = inputAt(file, false, inputs)) {
        error = clash(*input);
        return false;
    }
    std::string const path = pathOf(file);
    size_t const slash = path.find_last_of('/');
    int const directory = slash == std::string::npos
        ? -1
        : open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        error = "its directory cannot be found";
        return false;
    }
    HostInputRole const* input = inputAt(directory, true, inputs);
    close(directory);
    if (input) {
        error = clash(*input);
        return false;
    }
    return true;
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
    if (!(flags & O_PATH) && !blockingAgain(descriptor, error)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

HeldFile::~HeldFile()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

bool HostFileIdentity::operator<(HostFileIdentity const& other) const
{
    return std::tie(blockDevice, device, inode) < std::tie(other.blockDevice, other.device, other.inode);
}

HostFileIdentity hostFileIdentity(struct stat64 const& status)
{
    HostFileIdentity identity;
    identity.blockDevice = S_ISBLK(status.st_mode);
    identity.device = identity.blockDevice ? uint64_t(status.st_rdev) : uint64_t(status.st_dev);
    identity.inode = identity.blockDevice ? 0 : uint64_t(status.st_ino);
    return identity;
}

bool hostFileIdentity(int descriptor, HostFileIdentity& identity)
{
    struct stat64 status;
    if (fstat64(descriptor, &status) != 0)
        return false;
    identity = hostFileIdentity(status);
    return true;
}

std::shared_ptr<HeldFile> openHostOutput(std::string const& path, std::vector<HostInputRole> const& inputs, bool& made,
                                         std::string& error)
{
    made = false;
    int file = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_LARGEFILE);
    if (file < 0 && errno == ENOENT) {
        file = makeOutput(path, inputs, error);
        made = file >= 0;
        if (file < 0)
            return nullptr;
    } else if (file < 0) {
        int const reason = errno;
        struct stat64 status;
        bool const other = stat64(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
        error = other ? hostInputRefusal(HostInputKind::plainFile) : std::strerror(reason);
        return nullptr;
    }
    auto held = std::make_shared<HeldFile>(file);
    struct stat64 status;
    if (fstat64(file, &status) != 0 || !S_ISREG(status.st_mode))
        error = hostInputRefusal(HostInputKind::plainFile);
    else if (apartFromInputs(file, inputs, error) && blockingAgain(file, error))
        return held;
    if (made)
        removeMadeOutput(path, *held);
    return nullptr;
}

void removeMadeOutput(std::string const& path, HeldFile const& file)
{
    struct stat64 status;
    HostFileIdentity made;
    if (lstat64(path.c_str(), &status) == 0 && hostFileIdentity(file.descriptor(), made)
        && hostFileIdentity(status) == made)
        unlink(path.c_str());
}

}
