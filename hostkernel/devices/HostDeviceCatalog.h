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
    // Empties the catalog (tests).
    void reset();

    // The drive of that number; false when there is none.
    bool drive(uint32_t number, CatalogDrive& out);
    // The volume of that letter (0 = A); false when there is none or it is gone.
    bool volume(uint32_t letter, CatalogVolume& out);
    uint32_t volumeMask();

    LinuxSysfs sysfs();

    void setLogSink(LogSink sink);
    void log(char const* format, ...) __attribute__((format(printf, 2, 3)));

private:
    HostDeviceCatalog() = default;
    void refreshLocked(bool force);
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
