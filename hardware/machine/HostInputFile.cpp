#include "hardware/machine/HostInputFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace HostKernel {

namespace {

constexpr mode_t outputMode = 0666; // less the user's mask
constexpr mode_t outputDirectoryMode = 0777; // less the user's mask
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

// Refuses a directory that outputs are to be made in when it lies in an input's
// tree or fails the place check.
bool placeApart(int directory, std::vector<HostInputRole> const& inputs, OutputPlaceCheck const& placeCheck,
                std::string& error)
{
    if (HostInputRole const* input = hostInputAt(directory, true, inputs)) {
        error = clash(*input);
        return false;
    }
    return !placeCheck || placeCheck(directory, error);
}

// Makes the file the path names in its directory unless that lies in an input's
// tree or fails the place check; a symbolic link to nothing is followed to where it
// leads (depth links so far).
int makeOutput(std::string const& path, std::vector<HostInputRole> const& inputs, OutputPlaceCheck const& placeCheck,
               std::string& error, uint32_t depth = 0)
{
    OutputPlace place;
    if (!openPlace(path, place, error) || !placeApart(place.directory, inputs, placeCheck, error))
        return -1;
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
    std::string const directory = next[0] == '/' ? std::string() : hostPathOf(place.directory);
    if (next[0] != '/' && directory.empty()) {
        error = "its directory cannot be found";
        return -1;
    }
    return makeOutput(next[0] == '/' ? next : directory + "/" + next, inputs, placeCheck, error, depth + 1);
}

// Refuses an opened output that is an input or lies in an input's tree.
bool apartFromInputs(int file, std::vector<HostInputRole> const& inputs, std::string& error)
{
    if (HostInputRole const* input = hostInputAt(file, false, inputs)) {
        error = clash(*input);
        return false;
    }
    std::string const path = hostPathOf(file);
    size_t const slash = path.find_last_of('/');
    int const directory = slash == std::string::npos
        ? -1
        : open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        error = "its directory cannot be found";
        return false;
    }
    HostInputRole const* input = hostInputAt(directory, true, inputs);
    close(directory);
    if (input) {
        error = clash(*input);
        return false;
    }
    return true;
}

// Refuses a file there already that has more than one name: the others may be
// inputs, and no check sees them. name is the file's within its directory, empty
// for the output itself.
bool singleName(std::string const& name, struct stat64 const& status, std::string& error)
{
    if (status.st_nlink <= 1)
        return true;
    error = (name.empty() ? std::string() : "its file " + name + " ") + "has " + std::to_string(status.st_nlink)
        + " links; its other names may be files given to be read";
    return false;
}

// A directory that files can be made in.
bool takesFiles(std::string const& path, std::string& error)
{
    if (access(path.c_str(), W_OK | X_OK) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

// Refuses a directory of outputs that holds a file that is an input or has other
// names: the outputs made in it later take their names.
bool filesApart(int directory, std::vector<HostInputRole> const& inputs, std::string& error)
{
    int const listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const stream = listing < 0 ? nullptr : fdopendir(listing);
    if (!stream) {
        error = std::strerror(errno);
        if (listing >= 0)
            close(listing);
        return false;
    }
    bool apart = true;
    while (apart) {
        // Inode numbers of any size: this part is built without large-file offsets.
        errno = 0;
        dirent64 const* entry = readdir64(stream);
        if (!entry) {
            if (errno != 0) {
                error = std::strerror(errno);
                apart = false;
            }
            break;
        }
        struct stat64 status;
        if (fstatat64(dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        if (HostInputRole const* input = hostInputWith(hostFileIdentity(status), inputs)) {
            error = "its file " + std::string(entry->d_name) + " is " + clash(*input);
            apart = false;
        } else {
            apart = singleName(entry->d_name, status, error);
        }
    }
    closedir(stream);
    return apart;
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
        errno = reason;
        return -1;
    }
    if (fstat64(descriptor, &status) != 0 || !(kindOf(status.st_mode) & kinds)) {
        close(descriptor);
        error = hostInputRefusal(kinds);
        errno = ENXIO;
        return -1;
    }
    if (!(flags & O_PATH) && !blockingAgain(descriptor, error)) {
        int const reason = errno;
        close(descriptor);
        errno = reason;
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

std::string hostPathOf(int descriptor)
{
    char path[PATH_MAX];
    ssize_t const length = readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), path, sizeof path);
    if (length <= 0 || size_t(length) >= sizeof path || path[0] != '/')
        return std::string();
    return std::string(path, size_t(length));
}

HostInputRole const* hostInputWith(HostFileIdentity const& identity, std::vector<HostInputRole> const& inputs)
{
    for (HostInputRole const& input : inputs) {
        if (!input.tree && input.identity == identity)
            return &input;
    }
    return nullptr;
}

HostInputRole const* hostInputAt(int descriptor, bool directory, std::vector<HostInputRole> const& inputs)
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
        found = hostInputAt(parent, true, inputs);
    close(parent);
    return found;
}

std::shared_ptr<HeldFile> openHostOutput(std::string const& path, std::vector<HostInputRole> const& inputs, bool& made,
                                         std::string& error, OutputPlaceCheck const& placeCheck)
{
    made = false;
    int file = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_LARGEFILE);
    if (file < 0 && errno == ENOENT) {
        file = makeOutput(path, inputs, placeCheck, error);
        made = file >= 0;
        if (file < 0)
            return nullptr;
    } else if (file < 0) {
        // A program running (text file busy) or a file without write permission may
        // still be an input: that says more.
        int const reason = errno;
        struct stat64 status;
        bool const there = stat64(path.c_str(), &status) == 0;
        if (HostInputRole const* input = there ? hostInputWith(hostFileIdentity(status), inputs) : nullptr)
            error = clash(*input);
        else
            error = there && !S_ISREG(status.st_mode) ? hostInputRefusal(HostInputKind::plainFile)
                                                      : std::strerror(reason);
        return nullptr;
    }
    auto held = std::make_shared<HeldFile>(file);
    struct stat64 status;
    if (fstat64(file, &status) != 0 || !S_ISREG(status.st_mode))
        error = hostInputRefusal(HostInputKind::plainFile);
    else if (apartFromInputs(file, inputs, error) && (!placeCheck || placeCheck(file, error))
             && singleName("", status, error) && blockingAgain(file, error))
        return held;
    if (made)
        removeMadeOutput(path, *held);
    return nullptr;
}

std::shared_ptr<HeldFile> openHostOutputDirectory(std::string const& path, std::vector<HostInputRole> const& inputs,
                                                  bool& made, std::string& error, OutputPlaceCheck const& placeCheck)
{
    made = false;
    int directory = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 && errno == ENOENT) {
        OutputPlace place;
        if (!openPlace(path, place, error) || !placeApart(place.directory, inputs, placeCheck, error))
            return nullptr;
        if (mkdirat(place.directory, place.name.c_str(), outputDirectoryMode) != 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        directory = openat(place.directory, place.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        made = directory >= 0;
        if (!made) {
            // Made but not opened: it goes again.
            int const reason = errno;
            unlinkat(place.directory, place.name.c_str(), AT_REMOVEDIR);
            errno = reason;
        }
    }
    if (directory < 0) {
        error = errno == ENOTDIR ? hostInputRefusal(HostInputKind::directory) : std::strerror(errno);
        return nullptr;
    }
    auto held = std::make_shared<HeldFile>(directory);
    if (placeApart(directory, inputs, placeCheck, error) && takesFiles(path, error)
        && filesApart(directory, inputs, error))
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
        && hostFileIdentity(status) == made) {
        if (S_ISDIR(status.st_mode))
            rmdir(path.c_str());
        else
            unlink(path.c_str());
    }
}

}
