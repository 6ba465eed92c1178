// The host's drives and volumes beside the user's own mounts: listing and reading
// them must hold nothing that keeps a mount busy or a loop device attached. Needs
// the super-user and a working losetup; skipped otherwise.
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "hostkernel/devices/HostDrives.h"
#include "hostkernel/devices/HostFiles.h"
#include "hostkernel/devices/tests/support/HostDeviceTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace HostKernel;
using namespace HostDeviceTest;

namespace {

// Tries the action until it succeeds or the time is up.
bool within(std::chrono::milliseconds limit, std::function<bool()> const& action)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (action())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool exists(std::string const& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// A loop device over an image file with a file system mounted from it, as another
// program on the machine makes one; unmounted and detached whatever the test did.
class MountedLoop {
public:
    explicit MountedLoop(ScratchDirectory const& scratch)
        : m_point(scratch.path("mounted"))
    {
        std::string const image = scratch.path("stick.img");
        makeImage(image, 8 << 20);
        m_device = output("losetup -f --show '" + image + "' 2>/dev/null");
        if (m_device.rfind("/dev/loop", 0) != 0) {
            m_device.clear();
            return;
        }
        makeDirectory(m_point);
        for (char const* format : { "mkfs.ext2 -q -F ", "mkfs.fat -n HOSTTEST " }) {
            if (run(format + m_device + " >/dev/null 2>&1") == 0
                && run("mount " + m_device + " '" + m_point + "' >/dev/null 2>&1") == 0) {
                m_mounted = true;
                return;
            }
        }
    }

    ~MountedLoop()
    {
        if (m_mounted)
            run("umount '" + m_point + "' >/dev/null 2>&1 || umount -l '" + m_point + "' >/dev/null 2>&1");
        if (!m_device.empty())
            run("losetup -d " + m_device + " >/dev/null 2>&1");
    }

    MountedLoop(MountedLoop const&) = delete;
    MountedLoop& operator=(MountedLoop const&) = delete;

    bool attached() const { return !m_device.empty(); }
    bool mounted() const { return m_mounted; }
    std::string const& point() const { return m_point; }
    std::string name() const { return m_device.substr(m_device.find_last_of('/') + 1); }

    bool unmount()
    {
        if (run("umount '" + m_point + "' >/dev/null 2>&1") != 0)
            return false;
        m_mounted = false;
        return true;
    }
    // Asks for the device to be detached: the kernel does so once nobody holds it.
    void detach() { run("losetup -d /dev/" + name() + " >/dev/null 2>&1"); }
    bool detached() const { return !exists("/sys/block/" + name() + "/loop/backing_file"); }

private:
    std::string m_point;
    std::string m_device;
    bool m_mounted = false;
};

std::string info(void* drive, uint32_t index)
{
    char buffer[256] = {};
    w32DriveGetInfo(drive, index, buffer, sizeof buffer);
    return buffer;
}

// The handles a drive scan and an image page keep while they show their lists.
struct Listed {
    std::vector<void*> drives;
    std::vector<void*> volumes;
    void* loopDrive = nullptr;
    char mountLetter = 0;

    Listed() = default;
    ~Listed() { closeAll(); }
    Listed(Listed const&) = delete;
    Listed& operator=(Listed&& other)
    {
        closeAll();
        drives.swap(other.drives);
        volumes.swap(other.volumes);
        loopDrive = other.loopDrive;
        mountLetter = other.mountLetter;
        return *this;
    }

    void closeAll()
    {
        for (void* drive : drives)
            w32DriveClose(drive);
        for (void* volume : volumes)
            w32DriveClose(volume);
        drives.clear();
        volumes.clear();
        loopDrive = nullptr;
        mountLetter = 0;
    }
};

// Lists every drive and volume, reads each drive's first block and each volume's
// free space and root directory, as the system does when it shows them.
void listEverything(Listed& listed, MountedLoop const& loop)
{
    std::vector<uint8_t> block(4096);
    for (int32_t number = 0; number < 256; ++number) {
        void* drive = w32DriveOpen(number);
        if (!drive)
            continue;
        listed.drives.push_back(drive);
        w32DriveRead(drive, 0, 1, block.data());
        if (info(drive, HostCall::DriveInfo::product) == loop.name())
            listed.loopDrive = drive;
    }
    uint32_t const mask = w32GetLogicalDrives();
    for (uint32_t letter = 0; letter < 26; ++letter) {
        if (!(mask & (1u << letter)))
            continue;
        void* volume = w32DriveOpen(int32_t(volumeBit | letter));
        if (!volume)
            continue;
        listed.volumes.push_back(volume);
        uint64_t freeBytes = 0;
        uint64_t totalBytes = 0;
        w32FreeSpace(volume, &freeBytes, &totalBytes);
        std::string const root = std::string(1, char('A' + letter)) + ":\\";
        if (void* listing = hostFsListOpen(root.c_str(), 1, 1))
            hostFsListClose(listing);
        if (info(volume, HostCall::DriveInfo::label) == loop.point())
            listed.mountLetter = char('A' + letter);
    }
}

}

TEST(HostLetGoTest, TheUsersMountAndLoopDeviceAreFreeWhileTheirListsAreShown)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices need the super-user";
    ScratchDirectory scratch;
    HostDeviceCatalog::instance().configure({}, {}, true);
    // Mounted after the host started, as a user plugs in a stick.
    MountedLoop loop(scratch);
    if (!loop.attached() || !loop.mounted())
        GTEST_SKIP() << "no loop device can be made and mounted here";

    {
        // Discovery finds them a short while later.
        Listed listed;
        EXPECT_TRUE(within(std::chrono::milliseconds(2000), [&listed, &loop]() {
            listed = Listed();
            listEverything(listed, loop);
            return listed.loopDrive && listed.mountLetter;
        }));
        ASSERT_NE(listed.loopDrive, nullptr);
        ASSERT_NE(listed.mountLetter, 0);

        // Both are let go while their handles stay in the lists.
        EXPECT_TRUE(within(std::chrono::milliseconds(1000), [&loop]() { return loop.unmount(); }));
        loop.detach();
        EXPECT_TRUE(within(std::chrono::milliseconds(1000), [&loop]() { return loop.detached(); }));

        // The letter of the unmounted file system leads nowhere, not into the
        // directory that was its mount point.
        std::string const root = std::string(1, listed.mountLetter) + ":\\";
        void* listing = hostFsListOpen(root.c_str(), 1, 1);
        EXPECT_EQ(listing, nullptr);
        if (listing)
            hostFsListClose(listing);
        std::vector<uint8_t> block(4096);
        EXPECT_EQ(w32DriveRead(listed.loopDrive, 0, 1, block.data()), 0u);
    }
    HostDeviceCatalog::instance().reset();
    EXPECT_EQ(openDriveCount(), 0u);
}
