#pragma once

// Scratch directories, files and fixture machines for the tests of the host's
// drives, volumes and files, and a capture of what the host device code logs.

#include "hostkernel/devices/HostDeviceCatalog.h"
#include "testsupport/ScratchDir.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace HostDeviceTest {

// A directory under the system's temporary directory, removed with everything in it.
using ScratchDirectory = TestKit::ScratchDir;

void writeFile(std::string const& path, std::string const& content);
void writeFile(std::string const& path, std::vector<uint8_t> const& content);
std::vector<uint8_t> readFile(std::string const& path);
// A file of that size with a pattern that differs from block to block.
std::vector<uint8_t> makeImage(std::string const& path, size_t bytes, uint32_t seed = 1);
void makeDirectory(std::string const& path);
void makeLink(std::string const& target, std::string const& link);

// A machine in miniature below a scratch directory: sysfs with its device links
// and /proc's mount and swap tables, laid out as the kernel lays them out, and
// device nodes under dev/ that are plain files.
class Machine {
public:
    explicit Machine(ScratchDirectory const& scratch);

    // A disk whose device lives at devicePath below sys/devices; sys/block and
    // sys/dev/block link to it. Answers its sysfs directory.
    std::string disk(std::string const& name, std::string const& devicePath, std::string const& dev, uint64_t sectors,
                     std::string const& model = "", std::string const& vendor = "", std::string const& revision = "");
    std::string partition(std::string const& diskName, std::string const& name, std::string const& dev);
    // A device-mapper device over the given block devices (their holder).
    void mapper(std::string const& name, std::string const& dev, std::vector<std::string> const& slaves);
    // A line of the mount table; the mount point is made below the root.
    void mount(std::string const& dev, std::string const& point, std::string const& type, std::string const& source);
    void swap(std::string const& device);
    // dev/<name>: an image file standing for the device node.
    std::vector<uint8_t> deviceNode(std::string const& name, size_t bytes);

    std::string root;

private:
    std::map<std::string, std::string> m_devices;
    std::string m_mounts;
    int m_mountId = 20;
};

// What the host device code wrote to its log since the last clear.
std::vector<std::string> loggedLines();
void clearLog();
// Sends the catalog's log to the capture.
void captureLog();

// Whether a descriptor of this process names the file or block device at path
// (found by what it is, not by its name).
bool processHolds(std::string const& path);
// Whether /proc/locks holds a lock of this process on the file or device node.
bool processLocks(std::string const& path);

// Runs a shell command; its exit status (-1 when it could not run).
int run(std::string const& command);
// A command's standard output, trailing newline removed.
std::string output(std::string const& command);

// How long an unmount or a detach is tried again while another process (a probe
// of the new file system, say) holds the device for a moment.
constexpr std::chrono::seconds releaseTime { 5 };
// Runs the command until it succeeds or the time is up; true once it succeeded.
bool retryUntil(std::string const& command, std::chrono::steady_clock::duration limit);

// A loop device over an image file, with partitions when asked, detached when the
// object goes. A device still held then is detached as soon as its last holder lets
// go (the kernel's autoclear), so none stays attached after the run.
class LoopDevice {
public:
    explicit LoopDevice(std::string const& image, bool partitions = false);
    ~LoopDevice();
    LoopDevice(LoopDevice const&) = delete;
    LoopDevice& operator=(LoopDevice const&) = delete;

    // Empty when losetup does not work here.
    std::string const& path() const { return m_device; }
    // The node of the device's partition n (from 1) as the table on the device has
    // it now, added where the kernel did not read the table itself; empty when the
    // table has no such partition.
    std::string partition(uint32_t n) const;

private:
    std::string m_device;
};

// A file system mounted for the case, unmounted when the object goes.
class Mount {
public:
    Mount() = default;
    ~Mount() { unmount(); }
    Mount(Mount const&) = delete;
    Mount& operator=(Mount const&) = delete;

    // Mounts the device (or, with options such as "--bind", the directory) on the
    // point; false when it did not work.
    bool mount(std::string const& device, std::string const& point, std::string const& options = "");
    // True once the file system is unmounted within the release time. One still busy
    // then is detached lazily, so that the device below is freed once the last
    // holder lets go, instead of staying attached for good.
    bool unmount();

private:
    std::string m_point;
};

}
