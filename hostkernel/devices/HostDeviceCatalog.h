#pragma once

// The host's drives and volumes: the drives and volumes the user gave on the
// command line, and (when discovery is on) the whole disks of the Linux machine
// that can be opened, minus the disks that hold the root file system, and its
// mounted file systems. Numbers and letters stick: a drive keeps its number and a
// volume its letter for the life of the host, so that a path never moves to
// another directory. Given drives come first (numbers 0, 1, ...), then discovered
// disks; volumes get letters from C on, given ones first. Only given drives and
// volumes are ever written. Nothing is held open: a volume's root is opened for
// each use and must still be the directory it was (a file system mounted there
// anew gets a letter of its own), so that the user can unmount it at any time.
// A given drive is the file its path led to when it was first checked: once the
// path leads to another file, the drive is dropped, with a line in the log, and
// no later scan offers it.

#include "hardware/machine/HostInputFile.h"
#include "hostkernel/devices/LinuxSysfs.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace HostKernel {

struct CatalogDrive {
    std::string path; // what is opened: an image file or a device node
    bool given = false;
    bool present = true;
    SysfsDisk disk; // what sysfs knows of it (empty name for image files)
    // A given drive: what its path led to at the first check (checked), and
    // whether it has led elsewhere since (dropped: no longer offered).
    bool checked = false;
    HostFileIdentity identity;
    bool dropped = false;
};

// A drive the user gave: its path and, when it was checked before the catalog was
// made, what the path led to then.
struct GivenDrive {
    std::string path;
    bool checked = false;
    HostFileIdentity identity;
};

struct CatalogVolume {
    std::string root; // the directory
    bool given = false; // only a volume the user gave takes writes
    bool present = true;
    std::string fileSystem;
    std::string label;
    // The root's identity when it was found: a directory there with another one
    // is not this volume.
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Opens the volume's root (O_PATH | O_DIRECTORY) for one use; -1 with errno ENOENT
// when the directory at its path is no longer the one the catalog found.
int openVolumeRoot(CatalogVolume const& volume);

class HostDeviceCatalog {
public:
    using LogSink = void (*)(char const* text);

    static constexpr uint32_t firstVolumeLetter = 2; // C
    static constexpr uint32_t letterCount = 26;

    static HostDeviceCatalog& instance();

    // Starts over with these drives and volumes; discover adds the machine's own
    // disks and mounts, read below systemRoot ("" for the machine itself). Problems
    // with the given ones are written to the log and leave them out (volumes) or
    // unopenable (drives).
    void configure(std::vector<std::string> const& drives, std::vector<std::string> const& volumes, bool discover,
                   std::string const& systemRoot = "");
    // The same with drives checked before: a drive not checked yet is checked here
    // when its path leads to an image file or a block device, else at its first open.
    void configureGiven(std::vector<GivenDrive> const& drives, std::vector<std::string> const& volumes, bool discover,
                        std::string const& systemRoot = "");
    // Empties the catalog (tests).
    void reset();

    // The drive of that number; false when there is none (or it was dropped).
    bool drive(uint32_t number, CatalogDrive& out);
    // Whether the file opened for a drive (an image file or a block device) is the
    // drive's: what the path led to at its first check, recorded now when it was not
    // checked yet. A given drive whose path leads to another file is dropped.
    bool confirmDrive(uint32_t number, HostFileIdentity const& opened);
    // A given drive whose path did not open as a drive: dropped when the path leads
    // to another file than the one checked (found: what is there now), or to one
    // that is neither an image file nor a block device.
    void dropDriveIfReplaced(uint32_t number, struct stat64 const& found);
    // The volume of that letter (0 = A); false when there is none or it is gone.
    bool volume(uint32_t letter, CatalogVolume& out);
    uint32_t volumeMask();

    LinuxSysfs sysfs();

    void setLogSink(LogSink sink);
    void log(char const* format, ...) __attribute__((format(printf, 2, 3)));

private:
    HostDeviceCatalog() = default;
    void refreshLocked(bool force);
    // Looks at the given drive of that number as the catalog is made: checked when
    // its path leads to an image file or a block device; the line to log, if any.
    std::string checkGivenLocked(uint32_t number, LinuxSysfs const& view);
    // Drops the given drive when it was checked and found is another file; the
    // line to log then, else an empty one.
    std::string dropWhenReplacedLocked(uint32_t number, struct stat64 const& found);
    // Drops the drive; the line that says so (why: what its path leads to, if told).
    std::string dropLocked(uint32_t number, std::string const& why);
    void addVolumeLocked(std::string const& root, bool given, std::string const& fileSystem, uint64_t device,
                         uint64_t inode);

    std::mutex m_mutex;
    bool m_discover = false;
    std::string m_systemRoot;
    std::vector<CatalogDrive> m_drives;
    CatalogVolume m_volumes[letterCount];
    uint64_t m_lastRefresh = 0;
    LogSink m_logSink = nullptr;
};

}
