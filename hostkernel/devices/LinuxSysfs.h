#pragma once

// What the host learns about the Linux machine's disks and mounts, read from sysfs
// and /proc below a root directory (the machine's own "/" normally, a fixture tree
// in tests): the whole disks, the disks that hold the root file system, and the
// disks that are in use (a mounted partition, a holder such as a device-mapper or
// RAID device, or swap).

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace HostKernel {

struct DeviceNumber {
    uint32_t major = 0;
    uint32_t minor = 0;

    bool operator==(DeviceNumber const& other) const { return major == other.major && minor == other.minor; }
    bool operator<(DeviceNumber const& other) const
    {
        return major != other.major ? major < other.major : minor < other.minor;
    }
};

struct SysfsDisk {
    std::string name; // "sda"
    DeviceNumber device;
    uint64_t bytes = 0;
    uint32_t logicalBlockSize = 512;
    bool removable = false;
    std::string model;
    std::string vendor;
    std::string revision;
    std::string bus; // "IDE", "SCSI", "USB" or "FW"
    std::vector<std::string> partitions;
    std::vector<DeviceNumber> partitionDevices;
};

struct MountEntry {
    uint32_t id = 0;
    DeviceNumber device;
    std::string root; // the directory of the file system the mount shows, "/" for all of it
    std::string mountPoint;
    std::string fileSystem;
    std::string source;
};

class LinuxSysfs {
public:
    // root is put in front of every path read ("" for the machine itself).
    explicit LinuxSysfs(std::string root = "");

    // The whole disks with blocks, in name order; RAM disks, compressed RAM,
    // optical drives, floppies, device-mapper and RAID devices are no whole disks.
    std::vector<SysfsDisk> wholeDisks() const;
    // The whole disk of that name or device number; empty name when there is none.
    SysfsDisk disk(std::string const& name) const;
    SysfsDisk diskWithDevice(DeviceNumber device) const;
    // The whole disks under a block device: its own disk for a partition, every
    // disk below a device-mapper or RAID device.
    std::set<std::string> disksHolding(DeviceNumber device) const;
    // The disks that hold the root file system.
    std::set<std::string> rootDisks() const;
    // The mounts, in mount order.
    std::vector<MountEntry> mounts() const;
    // The device paths of the active swap areas.
    std::vector<std::string> swapDevices() const;
    // True when a partition of the disk (or the disk itself) is mounted, used for
    // swap or held by another block device. A disk that is a partition itself (a
    // name and device number only) is looked at the same way.
    bool isInUse(SysfsDisk const& disk) const;
    // The loop devices whose backing file is the file with that device and inode
    // number (sysfs names the file by its path, read below the root).
    std::vector<SysfsDisk> loopDisksBacking(uint64_t fileDevice, uint64_t inode) const;
    // What a block device stands on, one layer down: the whole disk of a partition
    // (false when it is none), the members of a device-mapper or RAID device, and the
    // path of the file behind a loop device as sysfs names it (empty when none).
    bool wholeDiskOf(DeviceNumber partition, DeviceNumber& disk) const;
    std::vector<DeviceNumber> membersOf(DeviceNumber device) const;
    std::string loopBackingFile(DeviceNumber device) const;
    // The kernel's name of a block device ("loop0", "sda1", "dm-0"); empty when sysfs
    // does not know it.
    std::string nameOf(DeviceNumber device) const;
    // The mount an open descriptor of this process lies on (its id from
    // /proc/self/fdinfo); false when it cannot be found.
    bool mountOf(int descriptor, MountEntry& mount) const;

    std::string const& root() const { return m_root; }

private:
    SysfsDisk readDisk(std::string const& name) const;
    // The sysfs directory of any block device, disk or partition.
    std::string deviceDirectory(DeviceNumber device) const;
    void collectDisks(std::string const& directory, std::set<std::string>& disks, int depth) const;

    std::string m_root;
};

// The readers above on text already read: they take any bytes.
// A one-line sysfs attribute: its first line without outer blanks.
std::string sysfsValue(std::string const& text);
// A decimal sysfs attribute ("size"); fallback when it holds no number.
uint64_t sysfsNumber(std::string const& text, uint64_t fallback);
// A "major:minor" attribute ("dev").
bool parseDeviceNumber(std::string const& text, DeviceNumber& device);
// The mounts of a /proc/self/mountinfo text, and the device paths of a /proc/swaps text.
std::vector<MountEntry> parseMountInfo(std::string const& text);
// The mount id of a /proc/self/fdinfo/N text; 0 when it holds none.
uint32_t parseFdinfoMountId(std::string const& text);
std::vector<std::string> parseSwaps(std::string const& text);
// True when one of the mounts or swap areas lies on the disk or one of its
// partitions, by device number or by a /dev name.
bool isMountedOrSwap(SysfsDisk const& disk, std::vector<MountEntry> const& mounts,
                     std::vector<std::string> const& swaps);
// Decodes the octal escapes (\040 and the like) of /proc mount and swap fields.
std::string unescapeProcField(std::string const& field);
// The bus word of a disk from its device path in sysfs.
std::string busFromDevicePath(std::string const& path);

}
