/*
 * Checks the host file calls through drive-letter paths: the fixture gives the device catalog a
 * scratch directory as C:, a case calls the w32File and hostFs functions with names such as
 * "C:\dir\inside", and stat, readFile or a second open then shows what really happened on the
 * host. The catalog is one instance shared by the cases, so it is configured before each fixture
 * case and reset after it, when no file may be left open. Further cases add links, FIFOs, a mount
 * or a simulated disk to that volume. The last case needs no fixture, as it only parses path text.
 */
#include "hostkernel/devices/HostFiles.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostDrives.h"
#include "hostkernel/devices/HostPaths.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using namespace HostKernel;
using namespace HostDeviceTest;

namespace {

std::vector<std::string> listed(char const* path, uint32_t directories, uint32_t files)
{
    std::vector<std::string> names;
    void* list = hostFsListOpen(path, directories, files);
    if (!list)
        return { "<none>" };
    for (uint32_t i = 0; i < hostFsListCount(list); ++i) {
        char name[256];
        if (hostFsListName(list, i, name, sizeof name))
            names.push_back(name);
    }
    hostFsListClose(list);
    return names;
}

// Every call that would change the file "file" of the volume directory prefix, or
// make something beside it, is refused, and the directory (hostDirectory on the
// host) shows no change.
void expectNoChange(std::string const& prefix, std::string const& hostDirectory)
{
    // The caller must have put a "file" with its owner write bit set into the directory first, as
    // the last two checks rely on both.
    std::string const file = prefix + "\\file";
    EXPECT_EQ(w32FileOpen(file.c_str()), nullptr) << file;
    EXPECT_EQ(hostFsOpenFile(file.c_str(), 1), nullptr) << file;
    EXPECT_EQ(w32FileCreate((prefix + "\\new").c_str()), nullptr) << prefix;
    EXPECT_EQ(hostFsCreateDirectory((prefix + "\\made").c_str()), 0u) << prefix;
    EXPECT_EQ(hostFsSetAttributes(file.c_str(), 1, 0), 0u) << file;
    struct stat status;
    EXPECT_NE(stat((hostDirectory + "/new").c_str(), &status), 0);
    EXPECT_NE(stat((hostDirectory + "/made").c_str(), &status), 0);
    // Stops here if the file is gone, because status would then hold nothing worth testing.
    ASSERT_EQ(stat((hostDirectory + "/file").c_str(), &status), 0);
    // Had the read-only request above gone through, this bit would be cleared.
    EXPECT_NE(status.st_mode & S_IWUSR, 0u);
}

class HostFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        captureLog();
        volume = scratch.path("volume");
        makeDirectory(volume + "/dir");
        makeDirectory(scratch.path("outside"));
        writeFile(scratch.path("outside/secret"), "secret");
        writeFile(volume + "/dir/inside", "inside");
        // The only volume in the list becomes C:. The false keeps the catalog from looking for
        // volumes of its own.
        HostDeviceCatalog::instance().configure({}, { volume }, false);
    }
    void TearDown() override
    {
        HostDeviceCatalog::instance().reset();
        EXPECT_EQ(openFileCount(), 0u);
        // Empty unless a case really mounted something. TearDown runs before the members are
        // destroyed, so the mount is detached while the scratch directory object still exists.
        if (!mounted.empty()) // lazily: files a failed case left open must not keep it
            run("umount -l '" + mounted + "' >/dev/null 2>&1");
    }

    ScratchDirectory scratch;
    std::string volume;
    std::string mounted;
};

// The open events inotify reports for the entries of a directory.
class OpenWatch {
public:
    // Without IN_NONBLOCK the read in events() would wait for ever once the queue is empty,
    // instead of ending the loop.
    explicit OpenWatch(std::string const& directory)
        : m_file(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // IN_CLOSE_WRITE comes when a descriptor opened for writing is closed, so it reveals an
        // open for writing even where IN_OPEN cannot be used.
        inotify_add_watch(m_file, directory.c_str(), IN_OPEN | IN_CLOSE_WRITE);
    }
    ~OpenWatch() { close(m_file); }
    // The events since the last call, or'ed together.
    uint32_t events()
    {
        uint32_t mask = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = read(m_file, buffer, sizeof buffer)) > 0) {
            // Records vary in length: a fixed header, then len bytes of padded name. For "pipe"
            // that is 16 + 16, so the next record starts 32 bytes on; stepping by the header alone
            // would read name bytes as a record.
            for (char* at = buffer; at < buffer + length;
                 at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                mask |= reinterpret_cast<inotify_event*>(at)->mask;
        }
        return mask;
    }

private:
    int m_file;
};

}

TEST_F(HostFilesTest, FilesAreCreatedWrittenReadAndMeasured)
{
    EXPECT_EQ(hostFsCreateDirectory("C:\\Korvane Images"), 1u);
    EXPECT_EQ(hostFsCreateDirectory("C:\\Korvane Images"), 1u); // there already
    EXPECT_EQ(hostFsIsDirectory("C:\\Korvane Images"), 1u);
    void* file = w32FileCreate("C:\\Korvane Images\\disk.img");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(w32FileCreate("C:\\Korvane Images\\disk.img"), nullptr); // creating never overwrites
    std::string const text = "0123456789";
    EXPECT_EQ(w32FileWrite(file, text.data(), 10), 10u);
    EXPECT_EQ(w32FilePos(file), 10u);
    // The offset is passed as low and high 32-bit halves: (4, 0) is position 4, and (0x10, 1)
    // below is 0x100000010.
    EXPECT_EQ(w32FileSeek(file, 4, 0), 4u);
    char read[16] = {};
    // Sixteen bytes are asked for, but only 10 - 4 = 6 remain. The zeroed buffer supplies the
    // terminator that the string comparison needs.
    EXPECT_EQ(w32FileRead(file, read, 16), 6u);
    EXPECT_STREQ(read, "456789");
    EXPECT_EQ(w32FileGetSize(file), 10u);
    // Positions beyond 4 GiB pass whole.
    EXPECT_EQ(w32FileSeek(file, 0x10, 1), 0x100000010ull);
    // Reading past the end gives nothing and is no error to recover from; the handle stays usable.
    EXPECT_EQ(w32FileRead(file, read, 4), 0u);
    // This call takes no handle and reports 0; the size is changed by hostFsSetFileSize, which
    // takes the new size in two halves like the seek.
    EXPECT_EQ(w32FileSetSize(), 0u);
    EXPECT_EQ(hostFsSetFileSize(file, 3, 0), 1u);
    EXPECT_EQ(w32FileGetSize(file), 3u);
    w32FileClose(file);
    EXPECT_EQ(readFile(volume + "/Korvane Images/disk.img"), std::vector<uint8_t>({ '0', '1', '2' }));

    // The drive letter in lower case and forward slashes lead to the same file.
    file = w32FileOpen("c:/Korvane Images/disk.img");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(w32FileGetSize(file), 3u);
    w32FileClose(file);
    EXPECT_EQ(w32FileOpen("C:\\Korvane Images\\missing"), nullptr);
    EXPECT_EQ(w32FileOpen("C:\\Korvane Images"), nullptr); // a directory is no file
}

TEST_F(HostFilesTest, AWriterHoldsItsFileAlone)
{
    void* writer = w32FileOpen("C:\\dir\\inside");
    ASSERT_NE(writer, nullptr);
    // While the writer is open, a second writer and a reader are both refused, even within the
    // same process.
    EXPECT_EQ(w32FileOpen("C:\\dir\\inside"), nullptr);
    EXPECT_EQ(hostFsOpenFile("C:\\dir\\inside", 0), nullptr);
    w32FileClose(writer);

    // With 0 as second argument the file is opened for reading, and readers share it. They still
    // keep a writer out until they close.
    void* reader = hostFsOpenFile("C:\\dir\\inside", 0);
    void* another = hostFsOpenFile("C:\\dir\\inside", 0);
    EXPECT_NE(reader, nullptr);
    EXPECT_NE(another, nullptr);
    EXPECT_EQ(w32FileOpen("C:\\dir\\inside"), nullptr);
    EXPECT_EQ(w32FileWrite(reader, "x", 1), 0u); // opened for reading
    EXPECT_EQ(hostFsSetFileSize(reader, 0, 0), 0u);
    w32FileClose(reader);
    w32FileClose(another);
}

TEST_F(HostFilesTest, PathsNeverLeaveTheirVolume)
{
    // One link has an absolute target and one climbs out with "..", so both ways of leaving the
    // volume through a link are covered; "inner" stays inside.
    makeLink(scratch.path("outside"), volume + "/absolute");
    makeLink("../outside", volume + "/relative");
    makeLink("dir", volume + "/inner");
    // Some of these would end up inside the volume if resolved, such as "C:\.\dir\inside": a "."
    // or ".." component is refused wherever it leads.
    char const* const refused[] = {
        "C:\\..\\outside\\secret",
        "C:/../outside/secret",
        "C:\\dir\\..\\..\\outside\\secret",
        "C:\\dir/..\\..\\outside\\secret",
        "C:\\.\\dir\\inside",
        "C:\\absolute\\secret",
        "C:\\relative\\secret",
        "D:\\dir\\inside", // no such volume
        "C",
        "",
        "1:\\dir\\inside",
        "\\\\?\\C:\\dir\\inside",
    };
    for (char const* path : refused) {
        EXPECT_EQ(w32FileOpen(path), nullptr) << path;
        EXPECT_EQ(hostFsOpenFile(path, 0), nullptr) << path;
        EXPECT_EQ(w32FileCreate(path), nullptr) << path;
    }
    EXPECT_EQ(hostFsIsDirectory("C:\\absolute"), 0u);
    EXPECT_EQ(hostFsListOpen("C:\\relative", 1, 1), nullptr);
    EXPECT_EQ(hostFsCreateDirectory("C:\\absolute\\made"), 0u);
    EXPECT_EQ(hostFsCreateDirectory("C:\\..\\made"), 0u);
    EXPECT_EQ(hostFsSetAttributes("C:\\absolute\\secret", 1, 0), 0u);
    EXPECT_EQ(w32FileOpen(nullptr), nullptr);
    struct stat status;
    // "C:\..\made" would have landed beside the volume and "C:\absolute\made" in the link's
    // target, so both places are looked at.
    EXPECT_NE(stat(scratch.path("made").c_str(), &status), 0);
    EXPECT_NE(stat(scratch.path("outside/made").c_str(), &status), 0);
    EXPECT_EQ(readFile(scratch.path("outside/secret")), std::vector<uint8_t>({ 's', 'e', 'c', 'r', 'e', 't' }));

    // A link that stays inside is followed; doubled separators are harmless.
    void* file = w32FileOpen("C:\\inner\\\\inside");
    EXPECT_NE(file, nullptr);
    w32FileClose(file);
    EXPECT_EQ(hostFsIsDirectory("C:\\"), 1u);
    EXPECT_EQ(hostFsIsDirectory("C:"), 1u);
}

TEST_F(HostFilesTest, ListingsHoldDirectoriesOrFilesInNameOrder)
{
    // Made in reverse order, so that a.img before b.img must come from the listing's sorting and
    // not from creation.
    makeDirectory(volume + "/Korvane Images/b.img");
    makeDirectory(volume + "/Korvane Images/a.img");
    writeFile(volume + "/Korvane Images/desktop.ini", "[.ShellClassInfo]\n");
    writeFile(volume + "/Korvane Images/korvane.ico", std::string(300, 'i'));
    ASSERT_EQ(mkfifo((volume + "/Korvane Images/pipe").c_str(), 0600), 0);
    makeLink("a.img", volume + "/Korvane Images/link");

    EXPECT_EQ(listed("C:\\Korvane Images", 1, 0), (std::vector<std::string> { "a.img", "b.img" }));
    EXPECT_EQ(listed("C:\\Korvane Images", 0, 1), (std::vector<std::string> { "desktop.ini", "korvane.ico" }));
    // Two directories and two files: the FIFO and the link are in the directory but not in the
    // listing.
    EXPECT_EQ(listed("C:\\Korvane Images", 1, 1).size(), 4u);
    EXPECT_EQ(listed("C:\\nothing", 1, 1), (std::vector<std::string> { "<none>" }));

    void* list = hostFsListOpen("C:\\Korvane Images", 1, 1);
    ASSERT_NE(list, nullptr);
    // In name order entry 0 is a.img, 2 is desktop.ini and 3 is korvane.ico with its 300 bytes.
    EXPECT_EQ(hostFsListIsDirectory(list, 0), 1u);
    EXPECT_EQ(hostFsListIsDirectory(list, 3), 0u);
    EXPECT_EQ(hostFsListSize(list, 3), 300u);
    char small[4];
    EXPECT_EQ(hostFsListName(list, 2, small, sizeof small), 0u); // "desktop.ini" does not fit
    // Index 9 is past the four entries and fails just as a name that does not fit does.
    EXPECT_EQ(hostFsListName(list, 9, small, sizeof small), 0u);
    EXPECT_EQ(hostFsListCount(nullptr), 0u);
    hostFsListClose(list);
    // The closed list's handle is used on purpose: it must count as no list.
    EXPECT_EQ(hostFsListCount(list), 0u);

    // A FIFO is no file: opening it neither succeeds nor waits for a writer.
    EXPECT_EQ(hostFsOpenFile("C:\\Korvane Images\\pipe", 0), nullptr);
    EXPECT_EQ(w32FileOpen("C:\\Korvane Images\\pipe"), nullptr);
}

TEST_F(HostFilesTest, NoDeviceNodeOrFIFOIsEverOpened)
{
    std::vector<std::string> names = { "pipe" };
    ASSERT_EQ(mkfifo((volume + "/dir/pipe").c_str(), 0666), 0);
    if (mknod((volume + "/dir/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        names.push_back("null"); // the super-user makes a device node too
    OpenWatch watch(volume + "/dir");
    // Some kernels report opens with O_PATH too; there only opening for writing shows.
    close(open((volume + "/dir/pipe").c_str(), O_PATH));
    // The probe decides what counts as a real open: if O_PATH raised IN_OPEN, only IN_CLOSE_WRITE
    // is trusted, otherwise both are. Calling events() also empties the queue before the loop.
    uint32_t const shown = watch.events() & IN_OPEN ? IN_CLOSE_WRITE : IN_OPEN | IN_CLOSE_WRITE;
    for (std::string const& name : names) {
        std::string const path = "C:\\dir\\" + name;
        EXPECT_EQ(w32FileOpen(path.c_str()), nullptr) << name;
        EXPECT_EQ(hostFsOpenFile(path.c_str(), 0), nullptr) << name;
        EXPECT_EQ(hostFsOpenFile(path.c_str(), 1), nullptr) << name;
        EXPECT_EQ(w32FileCreate(path.c_str()), nullptr) << name;
        EXPECT_EQ(hostFsSetAttributes(path.c_str(), 1, 0), 0u) << name;
        // Each call drains the queue, so an event is blamed on the name that caused it.
        EXPECT_EQ(watch.events() & shown, 0u) << name;
    }
    void* file = w32FileOpen("C:\\dir\\inside");
    EXPECT_NE(file, nullptr);
    w32FileClose(file);
    // Closing the writer is what raises this event. Without this check, a watch that never worked
    // would let the loop pass.
    EXPECT_NE(watch.events() & IN_CLOSE_WRITE, 0u) << "the watch sees real opens";
}

TEST_F(HostFilesTest, AMountInsideAVolumeIsNotCrossed)
{
    makeDirectory(volume + "/dir/mounted");
    // The mount is tried only as the super-user, and mounted is set only after it succeeds, so a
    // skipped case leaves nothing to unmount.
    if (geteuid() != 0 || run("mount -t tmpfs korvane-test '" + volume + "/dir/mounted' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mounting needs the super-user";
    mounted = volume + "/dir/mounted";
    // Written directly on the host after mounting; written earlier, the file would be hidden
    // beneath the mount.
    writeFile(mounted + "/file", "other file system");
    expectNoChange("C:\\dir\\mounted", mounted);
    EXPECT_EQ(hostFsOpenFile("C:\\dir\\mounted\\file", 0), nullptr);
    EXPECT_EQ(hostFsIsDirectory("C:\\dir\\mounted"), 0u);
    EXPECT_EQ(listed("C:\\dir\\mounted", 1, 1), (std::vector<std::string> { "<none>" }));
    // The volume's own file system stays open to it.
    void* file = w32FileOpen("C:\\dir\\inside");
    EXPECT_NE(file, nullptr);
    w32FileClose(file);
}

TEST_F(HostFilesTest, AVolumeTheHostFoundItselfIsOnlyRead)
{
    Machine machine(scratch);
    machine.disk("sdb", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "8:16", 16);
    // "8:16" is the same number given to the disk above, which ties the mount to it.
    machine.mount("8:16", "/media/stick", "vfat", "/dev/sdb");
    std::string const stick = machine.root + "/media/stick";
    makeDirectory(stick + "/dir");
    writeFile(stick + "/dir/file", "found");
    // Replaces the configuration from SetUp. The true turns on the search for volumes, here below
    // the simulated machine's root.
    HostDeviceCatalog::instance().configure({}, { volume }, true, machine.root);
    // Bit n stands for the nth letter from A = 0, so C: and D: give 4 + 8 = 0x0C.
    ASSERT_EQ(w32GetLogicalDrives(), 0x0Cu); // C: given, D: found

    void* reader = hostFsOpenFile("D:\\dir\\file", 0);
    ASSERT_NE(reader, nullptr);
    char text[8] = {};
    EXPECT_EQ(w32FileRead(reader, text, sizeof text), 5u);
    EXPECT_STREQ(text, "found");
    w32FileClose(reader);
    EXPECT_EQ(listed("D:\\dir", 1, 1), (std::vector<std::string> { "file" }));

    expectNoChange("D:\\dir", stick + "/dir");

    // The given volume is written as before; the drives say which is which.
    void* writer = w32FileCreate("C:\\new");
    EXPECT_NE(writer, nullptr);
    w32FileClose(writer);
    // 2 is C: and 3 is D:, the same numbering as in the drive mask.
    for (uint32_t letter : { 2u, 3u }) {
        void* drive = w32DriveOpen(int32_t(volumeBit | letter));
        char access[16] = {};
        w32DriveGetInfo(drive, 10, access, sizeof access);
        EXPECT_STREQ(access, letter == 2 ? "readwrite" : "readonly");
        w32DriveClose(drive);
    }
}

TEST_F(HostFilesTest, ReadOnlyIsTheWriteBitsAndHiddenIsNothing)
{
    std::string const path = volume + "/dir/inside";
    EXPECT_EQ(hostFsSetAttributes("C:\\dir\\inside", 1, 0), 1u);
    struct stat status;
    stat(path.c_str(), &status);
    // Read-only clears the write bits of owner, group and others, not just the owner's.
    EXPECT_EQ(status.st_mode & 0222, 0u);
    // Clearing read-only gives the owner's write bit back; asking for hidden at the same time
    // succeeds.
    EXPECT_EQ(hostFsSetAttributes("C:\\dir\\inside", 0, 1), 1u);
    stat(path.c_str(), &status);
    EXPECT_NE(status.st_mode & S_IWUSR, 0u);
    EXPECT_EQ(hostFsSetAttributes("C:\\dir", 0, 0), 1u);
    EXPECT_EQ(hostFsSetAttributes("C:\\dir\\missing", 1, 0), 0u);
}

TEST_F(HostFilesTest, HandlesThatAreNoFilesDoNothing)
{
    // The address of a local variable was never returned by an open, so it must be turned down
    // just like null.
    int notAFile = 0;
    for (void* handle : { static_cast<void*>(&notAFile), static_cast<void*>(nullptr) }) {
        char byte = 0;
        EXPECT_EQ(w32FileRead(handle, &byte, 1), 0u);
        EXPECT_EQ(w32FileWrite(handle, &byte, 1), 0u);
        // Failure is all ones, since 0 is a valid position and size.
        EXPECT_EQ(w32FileSeek(handle, 0, 0), ~0ull);
        EXPECT_EQ(w32FilePos(handle), ~0ull);
        EXPECT_EQ(w32FileGetSize(handle), ~0ull);
        EXPECT_EQ(hostFsSetFileSize(handle, 0, 0), 0u);
        w32FileClose(handle);
        hostFsListClose(handle);
    }
}

TEST(HostPathsTest, ThePathsOfAVolume)
{
    HostPath path;
    ASSERT_TRUE(parseHostPath("C:\\Korvane Images\\x.img\\data", path));
    // Letters count from A = 0, so C is 2 and z, in either case, is 25.
    EXPECT_EQ(path.letter, 2u);
    EXPECT_EQ(path.relative, "Korvane Images/x.img/data");
    EXPECT_EQ(path.parent, "Korvane Images/x.img");
    EXPECT_EQ(path.last, "data");
    ASSERT_TRUE(parseHostPath("z:", path));
    EXPECT_EQ(path.letter, 25u);
    // A bare drive is the volume's root, which leaves both the relative path and the last name
    // empty.
    EXPECT_EQ(path.relative, "");
    EXPECT_EQ(path.last, "");
    ASSERT_TRUE(parseHostPath("D:/a//b/", path));
    // Doubled and trailing separators vanish: "/a//b/" becomes "a/b", with parent "a".
    EXPECT_EQ(path.relative, "a/b");
    EXPECT_EQ(path.parent, "a");
    // Refused although "a\.." would only lead back to the root, as dot components are not
    // resolved.
    EXPECT_FALSE(parseHostPath("D:\\a\\..", path));
    EXPECT_FALSE(parseHostPath("D:\\a\\.", path));
    EXPECT_FALSE(parseHostPath("DD:\\a", path));
    // The insert puts "C:\" before 5000 letters; a path that long is refused.
    EXPECT_FALSE(parseHostPath(std::string(5000, 'a').insert(0, "C:\\").c_str(), path));
    ASSERT_TRUE(parseHostPath("C:\\...", path)); // three dots is a name
}
