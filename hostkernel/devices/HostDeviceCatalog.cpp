#include "hostkernel/devices/HostDeviceCatalog.h"

#include "hostkernel/devices/HostDrives.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace HostKernel {

namespace {

// Discovery runs again at most this often (a drive scan asks for every number).
constexpr uint64_t refreshMilliseconds = 500;

uint64_t nowMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

std::string absolute(std::string const& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string result(real);
    free(real);
    return result;
}

// The directory's identity; false when the path is no directory.
bool directoryIdentity(std::string const& path, uint64_t& device, uint64_t& inode)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    device = uint64_t(status.st_dev);
    inode = uint64_t(status.st_ino);
    return true;
}

// The file system of the mount that holds a directory (the longest mount point in front of it).
std::string fileSystemOf(std::vector<MountEntry> const& mounts, std::string const& directory)
{
    std::string best;
    size_t bestLength = 0;
    for (MountEntry const& entry : mounts) {
        std::string const& point = entry.mountPoint;
        bool const inside = directory == point || point == "/"
            || (directory.compare(0, point.size(), point) == 0 && directory.size() > point.size()
                && directory[point.size()] == '/');
        if (inside && point.size() >= bestLength) {
            best = entry.fileSystem;
            bestLength = point.size();
        }
    }
    return best;
}

}

HostDeviceCatalog& HostDeviceCatalog::instance()
{
    // Made once and never destroyed: host functions may run while the host ends.
    static HostDeviceCatalog* catalog = new HostDeviceCatalog();
    return *catalog;
}

void HostDeviceCatalog::setLogSink(LogSink sink)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_logSink = sink;
}

void HostDeviceCatalog::log(char const* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    LogSink sink;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        sink = m_logSink;
    }
    if (sink)
        sink(text);
}

void HostDeviceCatalog::reset()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (CatalogVolume& volume : m_volumes)
        volume = CatalogVolume();
    m_drives.clear();
    m_discover = false;
    m_systemRoot.clear();
    m_lastRefresh = 0;
}

void HostDeviceCatalog::configure(std::vector<std::string> const& drives, std::vector<std::string> const& volumes,
                                  bool discover, std::string const& systemRoot)
{
    std::vector<GivenDrive> given;
    for (std::string const& path : drives)
        given.push_back({ path, false, HostFileIdentity() });
    configureGiven(given, volumes, discover, systemRoot);
}

void HostDeviceCatalog::configureGiven(std::vector<GivenDrive> const& drives, std::vector<std::string> const& volumes,
                                       bool discover, std::string const& systemRoot)
{
    reset();
    std::vector<std::string> problems;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_discover = discover;
        m_systemRoot = systemRoot;
        LinuxSysfs const view(m_systemRoot);
        for (GivenDrive const& given : drives) {
            CatalogDrive drive;
            drive.path = given.path;
            drive.given = true;
            drive.checked = given.checked;
            drive.identity = given.identity;
            m_drives.push_back(drive);
            std::string const problem = checkGivenLocked(uint32_t(m_drives.size() - 1), view);
            if (!problem.empty())
                problems.push_back(problem);
        }
        std::vector<MountEntry> const mounts = view.mounts();
        for (std::string const& path : volumes) {
            std::string const root = absolute(path);
            uint64_t device = 0, inode = 0;
            if (root.empty() || !directoryIdentity(root, device, inode)) {
                problems.push_back("Volume " + path + " is no directory; it is left out\n");
                continue;
            }
            addVolumeLocked(root, true, fileSystemOf(mounts, root), device, inode);
        }
        refreshLocked(true);
    }
    for (std::string const& problem : problems)
        log("%s", problem.c_str());
}

std::string HostDeviceCatalog::checkGivenLocked(uint32_t number, LinuxSysfs const& view)
{
    CatalogDrive& drive = m_drives[number];
    std::string const& path = drive.path;
    struct stat64 status;
    if (stat64(path.c_str(), &status) != 0)
        return "Drive " + path + " cannot be found; it stays closed until it exists\n";
    std::string const dropped = dropWhenReplacedLocked(number, status);
    if (!dropped.empty())
        return dropped;
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode))
        return "Drive " + path + " is " + hostInputRefusal(HostInputKind::image) + "\n";
    if (!drive.checked) {
        drive.checked = true;
        drive.identity = hostFileIdentity(status);
    }
    if (S_ISBLK(status.st_mode)) {
        drive.disk = view.diskWithDevice({ major(status.st_rdev), minor(status.st_rdev) });
    } else if (status.st_size > imageBlockBytes && status.st_size % imageBlockBytes != 0) {
        // The drive holds the file's whole blocks; the rest stays as it is.
        return "Drive " + path + " is " + std::to_string(status.st_size) + " bytes, not whole blocks of "
            + std::to_string(imageBlockBytes) + ": its last " + std::to_string(status.st_size % imageBlockBytes)
            + " bytes are not used\n";
    }
    return std::string();
}

std::string HostDeviceCatalog::dropWhenReplacedLocked(uint32_t number, struct stat64 const& found)
{
    CatalogDrive const& drive = m_drives[number];
    if (!drive.given || !drive.checked || drive.dropped)
        return std::string();
    // Another kind of file is another file, whatever its inode number.
    if (!S_ISREG(found.st_mode) && !S_ISBLK(found.st_mode))
        return dropLocked(number, hostInputRefusal(HostInputKind::image));
    return hostFileIdentity(found) == drive.identity ? std::string() : dropLocked(number, std::string());
}

std::string HostDeviceCatalog::dropLocked(uint32_t number, std::string const& why)
{
    CatalogDrive& drive = m_drives[number];
    drive.dropped = true;
    return "Drive " + std::to_string(number) + " (" + drive.path + ") leads to another file than the one checked"
        + (why.empty() ? std::string() : " (" + why + ")") + "; it is left out\n";
}

bool HostDeviceCatalog::confirmDrive(uint32_t number, HostFileIdentity const& opened)
{
    std::string dropped;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (number >= m_drives.size() || m_drives[number].dropped)
            return false;
        CatalogDrive& drive = m_drives[number];
        if (!drive.given)
            return true;
        if (!drive.checked) {
            drive.checked = true;
            drive.identity = opened;
        }
        if (opened == drive.identity)
            return true;
        dropped = dropLocked(number, std::string());
    }
    log("%s", dropped.c_str());
    return false;
}

void HostDeviceCatalog::dropDriveIfReplaced(uint32_t number, struct stat64 const& found)
{
    std::string dropped;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (number < m_drives.size())
            dropped = dropWhenReplacedLocked(number, found);
    }
    if (!dropped.empty())
        log("%s", dropped.c_str());
}

void HostDeviceCatalog::addVolumeLocked(std::string const& root, bool given, std::string const& fileSystem,
                                        uint64_t device, uint64_t inode)
{
    for (uint32_t letter = firstVolumeLetter; letter < letterCount; ++letter) {
        CatalogVolume& volume = m_volumes[letter];
        if (!volume.root.empty())
            continue;
        volume.root = root;
        volume.given = given;
        volume.present = true;
        volume.fileSystem = fileSystem;
        volume.label = root;
        volume.device = device;
        volume.inode = inode;
        return;
    }
}

void HostDeviceCatalog::refreshLocked(bool force)
{
    if (!m_discover)
        return;
    uint64_t const now = nowMilliseconds();
    if (!force && now - m_lastRefresh < refreshMilliseconds)
        return;
    m_lastRefresh = now;
    LinuxSysfs const view(m_systemRoot);

    // Disks: the ones found now are present, the others are gone for the moment.
    std::set<std::string> const rootDisks = view.rootDisks();
    std::vector<SysfsDisk> const found = view.wholeDisks();
    for (CatalogDrive& drive : m_drives) {
        if (!drive.given)
            drive.present = false;
    }
    for (SysfsDisk const& disk : found) {
        if (rootDisks.count(disk.name))
            continue;
        std::string const path = m_systemRoot + "/dev/" + disk.name;
        int const probe = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0)
            continue;
        close(probe);
        bool known = false;
        for (CatalogDrive& drive : m_drives) {
            // A disk the user gave is offered once, as the given drive.
            if (drive.disk.name == disk.name && (drive.given || drive.path == path)) {
                known = true;
                if (!drive.given) {
                    drive.present = true;
                    drive.disk = disk;
                }
            }
        }
        if (!known) {
            CatalogDrive drive;
            drive.path = path;
            drive.disk = disk;
            m_drives.push_back(drive);
        }
    }

    // Volumes: the mounted file systems on block devices, at directories that can be entered.
    std::vector<MountEntry> const mounts = view.mounts();
    for (CatalogVolume& volume : m_volumes) {
        if (!volume.root.empty() && !volume.given)
            volume.present = false;
    }
    for (MountEntry const& entry : mounts) {
        if (entry.source.rfind("/dev/", 0) != 0)
            continue;
        std::string const root = m_systemRoot + entry.mountPoint;
        uint64_t device = 0, inode = 0;
        if (!directoryIdentity(root, device, inode) || access(root.c_str(), X_OK) != 0)
            continue;
        bool known = false;
        for (CatalogVolume& volume : m_volumes) {
            if (volume.root == root && volume.device == device && volume.inode == inode) {
                known = true;
                volume.present = true;
            }
        }
        if (!known)
            addVolumeLocked(root, false, entry.fileSystem, device, inode);
    }
}

bool HostDeviceCatalog::drive(uint32_t number, CatalogDrive& out)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    refreshLocked(false);
    if (number >= m_drives.size() || !m_drives[number].present || m_drives[number].dropped)
        return false;
    out = m_drives[number];
    return true;
}

bool HostDeviceCatalog::volume(uint32_t letter, CatalogVolume& out)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (letter >= letterCount || m_volumes[letter].root.empty() || !m_volumes[letter].present)
        return false;
    out = m_volumes[letter];
    return true;
}

uint32_t HostDeviceCatalog::volumeMask()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    refreshLocked(false);
    uint32_t mask = 0;
    for (uint32_t letter = 0; letter < letterCount; ++letter) {
        if (!m_volumes[letter].root.empty() && m_volumes[letter].present)
            mask |= 1u << letter;
    }
    return mask;
}

int openVolumeRoot(CatalogVolume const& volume)
{
    if (volume.root.empty()) {
        errno = ENOENT;
        return -1;
    }
    int const root = open(volume.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return -1;
    struct stat status;
    if (fstat(root, &status) != 0 || uint64_t(status.st_dev) != volume.device
        || uint64_t(status.st_ino) != volume.inode) {
        close(root);
        errno = ENOENT;
        return -1;
    }
    return root;
}

LinuxSysfs HostDeviceCatalog::sysfs()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return LinuxSysfs(m_systemRoot);
}

}
