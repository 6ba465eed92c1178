#include "hostkernel/devices/HostPathWalk.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace HostKernel {

namespace {

constexpr int mostLinks = 40;
constexpr int mostCreateRetries = 8;

// The mount a descriptor lies on, from /proc/self/fdinfo (statx's mount id is not
// passed on by every emulator); 0 when it cannot be read.
unsigned long mountOf(int file)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", file);
    int const info = open(path, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return 0;
    char text[1024];
    ssize_t const length = read(info, text, sizeof text - 1);
    close(info);
    if (length <= 0)
        return 0;
    text[length] = '\0';
    char const* line = std::strstr(text, "mnt_id:");
    return line ? std::strtoul(line + 7, nullptr, 10) : 0;
}

// Names of a path, in order; empty names and "." are dropped.
void prependNames(std::deque<std::string>& names, std::string const& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path + "/") {
        if (c != '/') {
            part += c;
            continue;
        }
        if (!part.empty() && part != ".")
            parts.push_back(part);
        part.clear();
    }
    names.insert(names.begin(), parts.begin(), parts.end());
}

// The descriptors of the walk's directories, root first; closes them all at the end.
class DirectoryStack {
public:
    ~DirectoryStack()
    {
        for (int file : m_files)
            close(file);
    }
    void push(int file) { m_files.push_back(file); }
    // False when the top is the root: ".." may not leave it.
    bool pop()
    {
        if (m_files.size() < 2)
            return false;
        close(m_files.back());
        m_files.pop_back();
        return true;
    }
    int top() const
    {
        assert(!m_files.empty());
        return m_files.back();
    }

private:
    std::vector<int> m_files;
};

int fail(int error, int file = -1)
{
    if (file >= 0)
        close(file);
    errno = error;
    return -1;
}

}

int openBeneathByWalk(int root, std::string const& relative, int flags, mode_t mode, bool stayOnMount)
{
    DirectoryStack directories;
    int const start = openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start < 0)
        return -1;
    directories.push(start);
    unsigned long const rootMount = stayOnMount ? mountOf(start) : 0;
    if (stayOnMount && rootMount == 0)
        return fail(EXDEV); // a mount that cannot be told is no mount to stay on

    std::deque<std::string> names;
    prependNames(names, relative);
    int links = 0;
    int createRetries = 0;
    while (true) {
        bool const last = names.size() <= 1;
        std::string const name = names.empty() ? "." : names.front();
        if (!names.empty())
            names.pop_front();
        if (name == "..") {
            if (!directories.pop())
                return fail(EXDEV);
            if (last)
                names.push_back(".");
            continue;
        }

        int const located = openat(directories.top(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (located < 0) {
            if (!last || errno != ENOENT || !(flags & O_CREAT))
                return -1;
            // A new file: O_EXCL makes sure it is made here and nothing else is opened.
            int const made = openat(directories.top(), name.c_str(), flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (made >= 0 || errno != EEXIST || (flags & O_EXCL) || ++createRetries > mostCreateRetries)
                return made;
            names.push_front(name); // made by someone else meanwhile: look again
            continue;
        }
        struct stat status;
        if (fstat(located, &status) != 0)
            return fail(errno, located);

        if (S_ISLNK(status.st_mode)) {
            if (last && (flags & O_NOFOLLOW))
                return (flags & O_PATH) ? located : fail(ELOOP, located);
            if (last && (flags & O_CREAT) && (flags & O_EXCL))
                return fail(EEXIST, located);
            if (++links > mostLinks)
                return fail(ELOOP, located);
            char target[PATH_MAX];
            ssize_t const length = readlinkat(located, "", target, sizeof target - 1);
            close(located);
            if (length <= 0)
                return fail(length == 0 ? ENOENT : errno);
            target[length] = '\0';
            if (target[0] == '/')
                return fail(EXDEV);
            prependNames(names, target);
            if (names.empty())
                names.push_back(".");
            continue;
        }
        if (stayOnMount && mountOf(located) != rootMount)
            return fail(EXDEV, located);

        if (!last) {
            if (!S_ISDIR(status.st_mode))
                return fail(ENOTDIR, located);
            directories.push(located);
            continue;
        }

        if ((flags & O_CREAT) && (flags & O_EXCL))
            return fail(EEXIST, located);
        if ((flags & O_DIRECTORY) && !S_ISDIR(status.st_mode))
            return fail(ENOTDIR, located);
        if (flags & O_PATH)
            return located;
        // The descriptor's link in /proc opens that very file, wherever the path leads now.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", located);
        int const opened = open(self, (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC);
        int const error = errno;
        close(located);
        errno = error;
        return opened;
    }
}

}
