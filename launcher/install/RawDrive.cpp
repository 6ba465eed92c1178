#include "launcher/install/RawDrive.h"

#include "hostkernel/devices/LinuxSysfs.h"
#include "platform/blockdev/Sector.h"
#include "runtime/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

bool readAll(int handle, uint64_t offset, void* buffer, uint64_t bytes)
{
    uint64_t done = 0;
    while (done < bytes) {
        ssize_t got = pread(handle, static_cast<uint8_t*>(buffer) + done, bytes - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += uint64_t(got);
    }
    return true;
}

bool writeAll(int handle, uint64_t offset, void const* buffer, uint64_t bytes)
{
    uint64_t done = 0;
    while (done < bytes) {
        ssize_t put = pwrite(handle, static_cast<uint8_t const*>(buffer) + done, bytes - done, off_t(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += uint64_t(put);
    }
    return true;
}

// Why the block device may not be written, or nothing.
std::string deviceRefusal(HostKernel::LinuxSysfs const& sysfs, dev_t device)
{
    HostKernel::DeviceNumber number { major(device), minor(device) };
    std::set<std::string> disks = sysfs.disksHolding(number);
    HostKernel::SysfsDisk own = sysfs.diskWithDevice(number);
    if (!own.name.empty())
        disks.insert(own.name);
    if (disks.empty())
        return "it is not a disk this machine knows";
    std::set<std::string> const system = sysfs.rootDisks();
    for (std::string const& name : disks) {
        if (system.count(name))
            return "it holds this machine's system";
        if (sysfs.isInUse(sysfs.disk(name)))
            return "a partition of it is mounted or in use";
    }
    return {};
}

// Why the image file may not be written, or nothing.
std::string fileRefusal(HostKernel::LinuxSysfs const& sysfs, struct stat const& status)
{
    for (HostKernel::SysfsDisk const& loop : sysfs.loopDisksBacking(uint64_t(status.st_dev), uint64_t(status.st_ino)))
        if (sysfs.isInUse(loop))
            return "a loop device over it is mounted or in use";
    return {};
}

bool isFatBootSector(uint8_t const* sector)
{
    return (sector[0] == 0xEB || sector[0] == 0xE9) && ByteOrder::readLe16(sector + 11) == Sector::bytes
        && sector[13] != 0 && sector[16] != 0 && sector[510] == 0x55 && sector[511] == 0xAA;
}

// Finds the volume on the drive from its sector 0.
void findVolume(RawDrive& drive, uint64_t driveBytes)
{
    drive.start = 0;
    drive.partition = 0;
    uint8_t sector[Sector::bytes];
    if (!readAll(drive.handle, 0, sector, Sector::bytes) || isFatBootSector(sector) || sector[510] != 0x55
        || sector[511] != 0xAA)
        return;
    int chosen = -1;
    for (int i = 0; i < 4 && chosen < 0; ++i)
        if (sector[446 + 16 * i] == 0x80 && sector[446 + 16 * i + 4] != 0)
            chosen = i;
    for (int i = 0; i < 4 && chosen < 0; ++i)
        if (sector[446 + 16 * i + 4] != 0)
            chosen = i;
    if (chosen < 0)
        return;
    uint64_t const first = uint64_t(ByteOrder::readLe32(sector + 446 + 16 * chosen + 8)) * Sector::bytes;
    uint64_t const size = uint64_t(ByteOrder::readLe32(sector + 446 + 16 * chosen + 12)) * Sector::bytes;
    if (first == 0 || first >= driveBytes)
        return;
    drive.start = first;
    drive.partition = uint32_t(chosen + 1);
    // The volume ends with its partition, whatever its boot sector claims.
    drive.length = std::min(driveBytes - first, size);
}

RawDrive openDrive(std::string const& path, bool wholeDrive)
{
    RawDrive drive;
    drive.isDevice = true;
    drive.path = path;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        drive.refusal = "it does not exist";
        return drive;
    }
    HostKernel::LinuxSysfs sysfs;
    drive.blockDevice = S_ISBLK(status.st_mode);
    if (!drive.blockDevice && !S_ISREG(status.st_mode)) {
        drive.refusal = "it is neither an image file nor a block device";
        return drive;
    }
    drive.refusal = drive.blockDevice ? deviceRefusal(sysfs, status.st_rdev) : fileRefusal(sysfs, status);
    if (!drive.refusal.empty())
        return drive;
    int const handle = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (drive.blockDevice ? O_EXCL : 0));
    if (handle < 0) {
        drive.refusal = errno == EBUSY ? "it is in use" : "it cannot be opened for writing";
        return drive;
    }
    if (!drive.blockDevice && flock(handle, LOCK_EX | LOCK_NB) != 0) {
        close(handle);
        drive.refusal = "it cannot be locked: another program holds it";
        return drive;
    }
    uint64_t bytes = 0;
    if (drive.blockDevice) {
        if (ioctl(handle, BLKGETSIZE64, &bytes) != 0)
            bytes = 0;
    } else {
        struct stat opened {};
        bytes = fstat(handle, &opened) == 0 ? uint64_t(opened.st_size) : 0;
    }
    drive.handle = handle;
    drive.length = bytes;
    if (!wholeDrive)
        findVolume(drive, bytes);
    return drive;
}

}

RawDrive rawDriveOpen(std::string const& name, char const* mode)
{
    size_t const prefixLength = sizeof rawDrivePrefix - 1;
    if (name.compare(0, prefixLength, rawDrivePrefix) == 0)
        return openDrive(name.substr(prefixLength), false);
    RawDrive drive;
    drive.path = name;
    drive.file = std::fopen(name.c_str(), mode);
    if (!drive.file)
        drive.refusal = "it cannot be opened";
    return drive;
}

RawDrive rawDriveOpenTarget(std::string const& name)
{
    size_t const prefixLength = sizeof rawDrivePrefix - 1;
    struct stat status {};
    if (name.compare(0, prefixLength, rawDrivePrefix) == 0)
        return openDrive(name.substr(prefixLength), true);
    if (stat(name.c_str(), &status) == 0 && S_ISBLK(status.st_mode))
        return openDrive(name, true);
    RawDrive drive;
    drive.path = name;
    if (stat(name.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            drive.refusal = "it is neither an image file nor a block device";
            return drive;
        }
        drive.refusal = fileRefusal(HostKernel::LinuxSysfs(), status);
        if (!drive.refusal.empty())
            return drive;
    }
    int const handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (handle < 0) {
        drive.refusal = "it cannot be made";
        return drive;
    }
    if (flock(handle, LOCK_EX | LOCK_NB) != 0) {
        close(handle);
        drive.refusal = "it cannot be locked: another program holds it";
        return drive;
    }
    if (ftruncate(handle, 0) != 0) {
        close(handle);
        drive.refusal = "it cannot be emptied";
        return drive;
    }
    drive.handle = handle;
    drive.length = UINT64_MAX / 2; // grows with the writes
    return drive;
}

RawDrive rawDriveOpenDisk(RawDrive const& volume)
{
    return openDrive(volume.path, true);
}

namespace {

// Moves count items of size bytes at the drive's position with the transfer,
// advancing the position; the whole items moved.
template <typename Transfer> uint32_t moveItems(uint32_t size, uint32_t count, RawDrive& drive, Transfer transfer)
{
    if (drive.handle < 0 || size == 0)
        return 0;
    uint64_t const bytes = uint64_t(size) * count;
    if (drive.position + bytes > drive.length || !transfer(drive.start + drive.position, bytes))
        return 0;
    drive.position += bytes;
    return count;
}

}

uint32_t rawDriveRead(void* buffer, uint32_t size, uint32_t count, RawDrive& drive)
{
    if (drive.file)
        return uint32_t(std::fread(buffer, size, count, drive.file));
    return moveItems(size, count, drive,
                     [&](uint64_t offset, uint64_t bytes) { return readAll(drive.handle, offset, buffer, bytes); });
}

uint32_t rawDriveWrite(void const* buffer, uint32_t size, uint32_t count, RawDrive& drive)
{
    if (drive.file)
        return uint32_t(std::fwrite(buffer, size, count, drive.file));
    return moveItems(size, count, drive,
                     [&](uint64_t offset, uint64_t bytes) { return writeAll(drive.handle, offset, buffer, bytes); });
}

int rawDriveSeek(RawDrive& drive, int64_t offset, int origin)
{
    if (drive.file)
        return fseeko(drive.file, off_t(offset), origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    if (drive.handle < 0 || origin < 0 || origin > 2)
        return 1;
    int64_t const base = origin == 0 ? 0 : origin == 1 ? int64_t(drive.position) : int64_t(drive.length);
    int64_t const target = base + offset;
    if (target < 0 || uint64_t(target) > drive.length)
        return 1;
    drive.position = uint64_t(target);
    return 0;
}

void rawDriveClose(RawDrive& drive)
{
    if (drive.file) {
        std::fclose(drive.file);
        drive.file = nullptr;
    }
    if (drive.handle >= 0) {
        fsync(drive.handle);
        if (!drive.blockDevice)
            flock(drive.handle, LOCK_UN);
        close(drive.handle);
        drive.handle = -1;
    }
}

bool rawReadSector(RawDrive& drive, uint64_t sector, uint8_t* buffer)
{
    return rawDriveSeek(drive, int64_t(sector * Sector::bytes), 0) == 0
        && rawDriveRead(buffer, Sector::bytes, 1, drive) == 1;
}

bool rawWriteSector(RawDrive& drive, uint64_t sector, uint8_t const* buffer)
{
    return rawDriveSeek(drive, int64_t(sector * Sector::bytes), 0) == 0
        && rawDriveWrite(buffer, Sector::bytes, 1, drive) == 1;
}
