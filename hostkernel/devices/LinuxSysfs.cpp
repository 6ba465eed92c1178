#include "hostkernel/devices/LinuxSysfs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace HostKernel {

namespace {

// A small file whole; empty when missing.
std::string readText(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    return text.str();
}

std::string readLine(fs::path const& path)
{
    return sysfsValue(readText(path.string()));
}

uint64_t readNumber(fs::path const& path, uint64_t fallback)
{
    return sysfsNumber(readText(path.string()), fallback);
}

bool startsWith(std::string const& text, char const* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Names in sysfs that are block devices but no disks of their own.
bool isWholeDiskName(std::string const& name)
{
    for (char const* prefix : { "ram", "zram", "sr", "fd", "dm-", "md" }) {
        if (startsWith(name, prefix))
            return false;
    }
    return !name.empty() && name[0] != '.';
}

bool hasEntries(fs::path const& directory)
{
    std::error_code error;
    fs::directory_iterator it(directory, error);
    return !error && it != fs::directory_iterator();
}

std::string baseName(std::string const& path)
{
    size_t const slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}

std::string unescapeProcField(std::string const& field)
{
    std::string result;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            char const a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                result += char((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        result += field[i];
    }
    return result;
}

std::string sysfsValue(std::string const& text)
{
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.pop_back();
    size_t first = 0;
    while (first < line.size() && line[first] == ' ')
        ++first;
    return line.substr(first);
}

uint64_t sysfsNumber(std::string const& text, uint64_t fallback)
{
    std::string const value = sysfsValue(text);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 19)
        return fallback;
    return std::stoull(value);
}

bool parseDeviceNumber(std::string const& text, DeviceNumber& device)
{
    size_t const colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size())
        return false;
    std::string const major = text.substr(0, colon);
    std::string const minor = text.substr(colon + 1);
    if (major.find_first_not_of("0123456789") != std::string::npos
        || minor.find_first_not_of("0123456789") != std::string::npos || major.size() > 9 || minor.size() > 9)
        return false;
    device.major = uint32_t(std::stoul(major));
    device.minor = uint32_t(std::stoul(minor));
    return true;
}

std::vector<MountEntry> parseMountInfo(std::string const& text)
{
    std::vector<MountEntry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        std::string word;
        while (fields >> word)
            words.push_back(word);
        // id parent major:minor root mount-point options [optional...] - type source super-options
        auto const separator = std::find(words.begin(), words.end(), "-");
        if (words.size() < 6 || separator == words.end() || separator - words.begin() < 6
            || words.end() - separator < 3)
            continue;
        MountEntry entry;
        if (!parseDeviceNumber(words[2], entry.device))
            continue;
        entry.id = uint32_t(sysfsNumber(words[0], 0) & 0xFFFFFFFFu);
        entry.root = unescapeProcField(words[3]);
        entry.mountPoint = unescapeProcField(words[4]);
        entry.fileSystem = unescapeProcField(*(separator + 1));
        entry.source = unescapeProcField(*(separator + 2));
        entries.push_back(std::move(entry));
    }
    return entries;
}

uint32_t parseFdinfoMountId(std::string const& text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!startsWith(line, "mnt_id:"))
            continue;
        size_t const value = line.find_first_not_of(" \t", line.find(':') + 1);
        return value == std::string::npos ? 0 : uint32_t(sysfsNumber(line.substr(value), 0) & 0xFFFFFFFFu);
    }
    return 0;
}

std::vector<std::string> parseSwaps(std::string const& text)
{
    std::vector<std::string> devices;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        if (fields >> name)
            devices.push_back(unescapeProcField(name));
    }
    return devices;
}

bool isMountedOrSwap(SysfsDisk const& disk, std::vector<MountEntry> const& mounts,
                     std::vector<std::string> const& swaps)
{
    std::set<DeviceNumber> devices(disk.partitionDevices.begin(), disk.partitionDevices.end());
    devices.insert(disk.device);
    std::set<std::string> names(disk.partitions.begin(), disk.partitions.end());
    names.insert(disk.name);
    for (MountEntry const& entry : mounts) {
        if (devices.count(entry.device) || (startsWith(entry.source, "/dev/") && names.count(baseName(entry.source))))
            return true;
    }
    for (std::string const& swap : swaps) {
        if (names.count(baseName(swap)))
            return true;
    }
    return false;
}

std::string busFromDevicePath(std::string const& path)
{
    std::stringstream components(path);
    std::string component;
    std::string bus = "SCSI";
    while (std::getline(components, component, '/')) {
        if (startsWith(component, "usb"))
            return "USB";
        if (startsWith(component, "firewire")
            || (startsWith(component, "fw") && component.size() > 2 && component[2] >= '0' && component[2] <= '9'))
            return "FW";
        if (startsWith(component, "ata") && component.size() > 3 && component[3] >= '0' && component[3] <= '9')
            bus = "IDE";
    }
    return bus;
}

LinuxSysfs::LinuxSysfs(std::string root)
    : m_root(std::move(root))
{
}

SysfsDisk LinuxSysfs::readDisk(std::string const& name) const
{
    SysfsDisk disk;
    fs::path const directory = m_root + "/sys/block/" + name;
    if (!parseDeviceNumber(readLine(directory / "dev"), disk.device))
        return disk;
    disk.name = name;
    disk.bytes = readNumber(directory / "size", 0) * 512;
    disk.logicalBlockSize = uint32_t(readNumber(directory / "queue" / "logical_block_size", 512));
    if (disk.logicalBlockSize == 0)
        disk.logicalBlockSize = 512;
    disk.removable = readLine(directory / "removable") == "1";
    disk.model = readLine(directory / "device" / "model");
    disk.vendor = readLine(directory / "device" / "vendor");
    disk.revision = readLine(directory / "device" / "rev");
    if (disk.revision.empty())
        disk.revision = readLine(directory / "device" / "firmware_rev");
    std::error_code error;
    fs::path const real = fs::canonical(directory, error);
    disk.bus = busFromDevicePath(error ? directory.string() : real.string());
    std::vector<std::pair<std::string, DeviceNumber>> partitions;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        DeviceNumber device;
        if (fs::exists(it->path() / "partition") && parseDeviceNumber(readLine(it->path() / "dev"), device))
            partitions.emplace_back(it->path().filename().string(), device);
    }
    std::sort(partitions.begin(), partitions.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    for (auto const& partition : partitions) {
        disk.partitions.push_back(partition.first);
        disk.partitionDevices.push_back(partition.second);
    }
    return disk;
}

std::vector<SysfsDisk> LinuxSysfs::wholeDisks() const
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(m_root + "/sys/block", error), end; !error && it != end; it.increment(error)) {
        std::string const name = it->path().filename().string();
        if (isWholeDiskName(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<SysfsDisk> disks;
    for (std::string const& name : names) {
        SysfsDisk disk = readDisk(name);
        if (!disk.name.empty() && disk.bytes > 0)
            disks.push_back(std::move(disk));
    }
    return disks;
}

SysfsDisk LinuxSysfs::disk(std::string const& name) const
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return SysfsDisk();
    return readDisk(name);
}

SysfsDisk LinuxSysfs::diskWithDevice(DeviceNumber device) const
{
    std::set<std::string> const disks = disksHolding(device);
    if (disks.size() != 1)
        return SysfsDisk();
    SysfsDisk disk = readDisk(*disks.begin());
    return disk.device == device ? disk : SysfsDisk();
}

void LinuxSysfs::collectDisks(std::string const& directory, std::set<std::string>& disks, int depth) const
{
    if (depth > 8)
        return;
    fs::path const path(directory);
    if (fs::exists(path / "partition")) {
        disks.insert(path.parent_path().filename().string());
        return;
    }
    fs::path const slaves = path / "slaves";
    if (hasEntries(slaves)) {
        std::error_code error;
        for (fs::directory_iterator it(slaves, error), end; !error && it != end; it.increment(error)) {
            std::error_code resolveError;
            fs::path const slave = fs::canonical(it->path(), resolveError);
            if (!resolveError)
                collectDisks(slave.string(), disks, depth + 1);
        }
        return;
    }
    disks.insert(path.filename().string());
}

std::string LinuxSysfs::deviceDirectory(DeviceNumber device) const
{
    return m_root + "/sys/dev/block/" + std::to_string(device.major) + ":" + std::to_string(device.minor);
}

std::set<std::string> LinuxSysfs::disksHolding(DeviceNumber device) const
{
    std::set<std::string> disks;
    std::error_code error;
    fs::path const directory = fs::canonical(deviceDirectory(device), error);
    if (!error)
        collectDisks(directory.string(), disks, 0);
    return disks;
}

std::vector<MountEntry> LinuxSysfs::mounts() const
{
    return parseMountInfo(readText(m_root + "/proc/self/mountinfo"));
}

std::vector<std::string> LinuxSysfs::swapDevices() const
{
    return parseSwaps(readText(m_root + "/proc/swaps"));
}

std::set<std::string> LinuxSysfs::rootDisks() const
{
    std::set<std::string> disks;
    MountEntry const* root = nullptr;
    std::vector<MountEntry> const all = mounts();
    for (MountEntry const& entry : all) {
        if (entry.mountPoint == "/")
            root = &entry; // the last mount on "/" is the one in force
    }
    if (!root)
        return disks;
    disks = disksHolding(root->device);
    // Some file systems report a device number of their own; their source names the device.
    struct stat status;
    if (m_root.empty() && startsWith(root->source, "/dev/") && stat(root->source.c_str(), &status) == 0
        && S_ISBLK(status.st_mode)) {
        for (std::string const& disk : disksHolding({ major(status.st_rdev), minor(status.st_rdev) }))
            disks.insert(disk);
    }
    return disks;
}

bool LinuxSysfs::isInUse(SysfsDisk const& disk) const
{
    std::vector<MountEntry> const all = mounts();
    if (isMountedOrSwap(disk, all, swapDevices()))
        return true;
    // A mount whose source names a device node of the disk under another name.
    std::set<DeviceNumber> devices(disk.partitionDevices.begin(), disk.partitionDevices.end());
    devices.insert(disk.device);
    for (MountEntry const& entry : all) {
        struct stat status;
        if (m_root.empty() && startsWith(entry.source, "/dev/") && stat(entry.source.c_str(), &status) == 0
            && S_ISBLK(status.st_mode) && devices.count({ major(status.st_rdev), minor(status.st_rdev) }))
            return true;
    }
    // Every block device, partitions too, lists its holders in its own directory.
    for (DeviceNumber const& device : devices) {
        if (hasEntries(deviceDirectory(device) + "/holders"))
            return true;
    }
    return false;
}

std::vector<SysfsDisk> LinuxSysfs::loopDisksBacking(uint64_t fileDevice, uint64_t inode) const
{
    std::vector<SysfsDisk> loops;
    std::error_code error;
    for (fs::directory_iterator it(m_root + "/sys/block", error), end; !error && it != end; it.increment(error)) {
        if (!startsWith(it->path().filename().string(), "loop"))
            continue;
        // The same file may go by other paths (links, bind mounts): device and inode decide.
        std::string const backing = readLine(it->path() / "loop" / "backing_file");
        struct stat status;
        if (backing.empty() || stat((m_root + backing).c_str(), &status) != 0 || uint64_t(status.st_dev) != fileDevice
            || uint64_t(status.st_ino) != inode)
            continue;
        SysfsDisk loop = readDisk(it->path().filename().string());
        if (!loop.name.empty())
            loops.push_back(std::move(loop));
    }
    return loops;
}

bool LinuxSysfs::wholeDiskOf(DeviceNumber partition, DeviceNumber& disk) const
{
    std::error_code error;
    fs::path const directory = fs::canonical(deviceDirectory(partition), error);
    if (error || !fs::exists(directory / "partition"))
        return false;
    return parseDeviceNumber(readLine(directory.parent_path() / "dev"), disk);
}

std::vector<DeviceNumber> LinuxSysfs::membersOf(DeviceNumber device) const
{
    std::vector<DeviceNumber> members;
    std::error_code error;
    fs::path const slaves = fs::path(deviceDirectory(device)) / "slaves";
    for (fs::directory_iterator it(slaves, error), end; !error && it != end; it.increment(error)) {
        DeviceNumber member;
        if (parseDeviceNumber(readLine(it->path() / "dev"), member))
            members.push_back(member);
    }
    std::sort(members.begin(), members.end());
    return members;
}

std::string LinuxSysfs::loopBackingFile(DeviceNumber device) const
{
    std::string const path = readLine(fs::path(deviceDirectory(device)) / "loop" / "backing_file");
    return path.empty() || path[0] != '/' ? std::string() : m_root + path;
}

std::string LinuxSysfs::nameOf(DeviceNumber device) const
{
    std::error_code error;
    fs::path const directory = fs::canonical(deviceDirectory(device), error);
    return error ? std::string() : directory.filename().string();
}

bool LinuxSysfs::mountOf(int descriptor, MountEntry& mount) const
{
    uint32_t const id = parseFdinfoMountId(readText(m_root + "/proc/self/fdinfo/" + std::to_string(descriptor)));
    if (id == 0)
        return false;
    for (MountEntry const& entry : mounts()) {
        if (entry.id == id) {
            mount = entry;
            return true;
        }
    }
    return false;
}

}
