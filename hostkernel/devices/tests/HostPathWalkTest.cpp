// The name-by-name walk that stands in for openat2 where the kernel or an emulator
// has none: each case's outcome is fixed, and where this kernel has openat2 the walk
// must agree with it, file for file and error for error.
#include "hostkernel/devices/HostPathWalk.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace HostKernel;
using namespace HostDeviceTest;

namespace {

// What an open came to: the file's inode, or minus the error.
long outcome(int file)
{
    if (file < 0)
        return -long(errno);
    struct stat status;
    long const inode = fstat(file, &status) == 0 ? long(status.st_ino) : -EBADF;
    close(file);
    return inode;
}

long inodeOf(std::string const& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? long(status.st_ino) : -ENOENT;
}

int openat2Beneath(int root, std::string const& relative, int flags, mode_t mode, bool stayOnMount)
{
    open_how how {};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (stayOnMount ? RESOLVE_NO_XDEV : 0);
    return int(syscall(SYS_openat2, root, relative.empty() ? "." : relative.c_str(), &how, sizeof how));
}

bool haveOpenat2()
{
    int const file = openat2Beneath(AT_FDCWD, ".", O_PATH, 0, false);
    if (file >= 0)
        close(file);
    return file >= 0;
}

class HostPathWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch.path("root");
        makeDirectory(root + "/dir/deeper");
        makeDirectory(scratch.path("outside"));
        writeFile(scratch.path("outside/secret"), "secret");
        writeFile(root + "/dir/file", "file");
        writeFile(root + "/dir/deeper/leaf", "leaf");
        makeLink("dir", root + "/inner");
        makeLink("../file", root + "/dir/deeper/up");
        makeLink("../outside", root + "/relativeOut");
        makeLink("../../outside/secret", root + "/dir/escape");
        makeLink(scratch.path("outside"), root + "/absolute");
        makeLink("loop", root + "/loop");
        makeLink("missing", root + "/dangling");
        ASSERT_EQ(mkfifo((root + "/dir/pipe").c_str(), 0600), 0);
        directory = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(directory, 0);
    }
    void TearDown() override
    {
        close(directory);
        if (!mounted.empty())
            run("umount -l '" + mounted + "' >/dev/null 2>&1");
    }

    ScratchDirectory scratch;
    std::string root;
    std::string mounted;
    int directory = -1;
};

struct WalkCase {
    char const* path;
    int flags;
    char const* opens; // the file it opens below the root, or nullptr
    int error; // otherwise
};

}

TEST_F(HostPathWalkTest, OpensWhatOpenat2OpensAndRefusesWhatItRefuses)
{
    WalkCase const cases[] = {
        { "dir/file", O_RDONLY, "dir/file", 0 },
        { "dir//deeper/./leaf", O_RDONLY, "dir/deeper/leaf", 0 },
        { "", O_PATH | O_DIRECTORY, ".", 0 },
        { "dir/..", O_PATH | O_DIRECTORY, ".", 0 },
        { "dir/deeper/../file", O_RDWR, "dir/file", 0 },
        { "inner/file", O_RDONLY, "dir/file", 0 },
        { "dir/deeper/up", O_RDONLY, "dir/file", 0 },
        { "inner", O_PATH | O_DIRECTORY, "dir", 0 },
        { "inner", O_PATH | O_NOFOLLOW, "inner", 0 },
        { "..", O_PATH, nullptr, EXDEV },
        { "dir/../../outside/secret", O_RDONLY, nullptr, EXDEV },
        { "relativeOut/secret", O_RDONLY, nullptr, EXDEV },
        { "dir/escape", O_RDONLY, nullptr, EXDEV },
        { "absolute/secret", O_RDONLY, nullptr, EXDEV },
        { "absolute", O_PATH, nullptr, EXDEV },
        { "loop", O_RDONLY, nullptr, ELOOP },
        { "inner", O_RDONLY | O_NOFOLLOW, nullptr, ELOOP },
        { "dir/missing", O_RDONLY, nullptr, ENOENT },
        { "dir/file/below", O_RDONLY, nullptr, ENOTDIR },
        { "dir/file", O_RDONLY | O_DIRECTORY, nullptr, ENOTDIR },
        { "dir/file", O_RDWR | O_CREAT | O_EXCL, nullptr, EEXIST },
        { "inner", O_RDWR | O_CREAT | O_EXCL, nullptr, EEXIST },
        { "dir/pipe", O_PATH, "dir/pipe", 0 },
    };
    bool const compare = haveOpenat2();
    for (WalkCase const& c : cases) {
        long const expected = c.opens ? inodeOf(root + "/" + c.opens) : -long(c.error);
        EXPECT_EQ(outcome(openBeneathByWalk(directory, c.path, c.flags, 0600, true)), expected) << c.path;
        if (compare) {
            EXPECT_EQ(outcome(openat2Beneath(directory, c.path, c.flags, 0600, true)), expected) << c.path;
        }
    }
}

TEST_F(HostPathWalkTest, MakesNewFilesBeneathTheRootOnly)
{
    int file = openBeneathByWalk(directory, "dir/new", O_RDWR | O_CREAT | O_EXCL, 0600, true);
    ASSERT_GE(file, 0);
    EXPECT_EQ(write(file, "x", 1), 1);
    close(file);
    EXPECT_EQ(inodeOf(root + "/dir/new") > 0, true);

    // A dangling link inside makes its target; O_TRUNC empties an existing file.
    file = openBeneathByWalk(directory, "dangling", O_WRONLY | O_CREAT, 0600, true);
    ASSERT_GE(file, 0);
    close(file);
    EXPECT_GT(inodeOf(root + "/missing"), 0);
    file = openBeneathByWalk(directory, "dir/new", O_WRONLY | O_TRUNC, 0, true);
    ASSERT_GE(file, 0);
    close(file);
    EXPECT_TRUE(readFile(root + "/dir/new").empty());

    EXPECT_LT(openBeneathByWalk(directory, "absolute/made", O_RDWR | O_CREAT, 0600, true), 0);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_LT(openBeneathByWalk(directory, "relativeOut/made", O_RDWR | O_CREAT, 0600, true), 0);
    EXPECT_EQ(inodeOf(scratch.path("outside/made")), -ENOENT);
}

TEST_F(HostPathWalkTest, AMountBelowTheRootIsCrossedOnlyWhenAllowed)
{
    makeDirectory(root + "/dir/mounted");
    if (geteuid() != 0 || run("mount -t tmpfs korvane-walk '" + root + "/dir/mounted' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mounting needs the super-user";
    mounted = root + "/dir/mounted";
    writeFile(mounted + "/file", "other file system");
    makeLink("dir/mounted/file", root + "/intoMount");
    for (char const* path : { "dir/mounted", "dir/mounted/file", "intoMount" }) {
        EXPECT_EQ(outcome(openBeneathByWalk(directory, path, O_PATH, 0, true)), -long(EXDEV)) << path;
        EXPECT_EQ(outcome(openBeneathByWalk(directory, path, O_PATH, 0, false)),
                  inodeOf(root + "/" + (path == std::string("intoMount") ? "dir/mounted/file" : path)))
            << path;
    }
}
