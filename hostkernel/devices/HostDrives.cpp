#include "hostkernel/devices/HostDrives.h"

#include "hardware/machine/HostInputFile.h"
#include "hostkernel/devices/DriveReadAhead.h"
#include "hostkernel/devices/HostCounters.h"
#include "hostkernel/devices/HostDeviceCatalog.h"
#include "platform/blockdev/TransferLimit.h"
#include "platform/hostcall/HostCall.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace HostKernel {

// The table's shapes are the host's: a mismatch here would break every caller.
static_assert(HostCall::hasShape<HostCall::DriveOpen>(&w32DriveOpen), "w32DriveOpen");
static_assert(HostCall::hasShape<HostCall::DriveRead>(&w32DriveRead), "w32DriveRead");
static_assert(HostCall::hasShape<HostCall::DriveWrite>(&w32DriveWrite), "w32DriveWrite");
static_assert(HostCall::hasShape<HostCall::DriveGetInfo>(&w32DriveGetInfo), "w32DriveGetInfo");
static_assert(HostCall::hasShape<HostCall::DriveSetLock>(&w32DriveSetLock), "w32DriveSetLock");
static_assert(HostCall::hasShape<HostCall::FreeSpace>(&w32FreeSpace), "w32FreeSpace");
static_assert(HostCall::hasShape<HostCall::DriveValue>(&w32DriveBlockCount), "w32DriveBlockCount");

namespace {

// Memory alignment that O_DIRECT transfers need; others go through the bounce buffer.
constexpr uintptr_t directAlignment = 4096;
constexpr size_t bounceBytes = 1 << 20;
// The most one system call of a transfer moves: the platform's limit for host drives,
// which the copies' chunks keep to, so a chunk is one call.
constexpr size_t callBytes = TransferLimit::hostDriveBytes;

// A drive's file is open only while the drive is read or written: opened by the
// first transfer, closed once the drive has been idle for idleMilliseconds unless
// it is locked for writing (the lock holds it open until unlocked).
constexpr uint64_t idleMilliseconds = 300;
constexpr uint64_t idleCheckMilliseconds = 100;

uint64_t nowMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// A drive's transfers that take only the shared side of its lock: long ones on a
// direct drive from aligned memory, which the read-ahead never serves, once its
// file is open. Everything else (short reads that may be read ahead, unaligned
// memory and its bounce buffer, the lock, opening and closing the file) takes the
// drive whole.
struct Drive {
    std::shared_mutex access;
    int file = -1; // -1 while the drive is idle
    bool direct = false;
    bool directRefused = false; // the medium refused a direct transfer: opened without
    std::atomic<uint64_t> lastUse { 0 };
    uint32_t blockSize = 0;
    uint32_t blockCount = 0;
    uint32_t number = 0;
    bool isVolume = false;
    bool locked = false;
    bool opened = false;
    bool fileOnly = false;
    bool writable = false;
    bool blockDevice = false;
    bool refusalReported = false;
    bool changeReported = false;
    std::atomic<uint64_t> bytes { 0 }; // for image files: the size, which the last block may pass
    // What the drive is: a block device's number and size, an image file's identity.
    dev_t device = 0;
    uint64_t deviceBytes = 0;
    dev_t fileDevice = 0;
    ino_t inode = 0;
    CatalogDrive entry;
    CatalogVolume volume;
    void* bounce = nullptr;
    std::unique_ptr<DriveReadAhead> readAhead; // made at the first direct read
    // The read-ahead was told of a read since it last dropped what it held: a write
    // must take the drive whole to drop that.
    bool readAheadFollowed = false;

    ~Drive()
    {
        readAhead.reset(); // its reads use the file
        if (file >= 0)
            close(file);
        free(bounce);
    }
};

std::shared_mutex tableMutex;
std::map<void*, std::shared_ptr<Drive>>& table()
{
    static auto* drives = new std::map<void*, std::shared_ptr<Drive>>();
    return *drives;
}

std::shared_ptr<Drive> lookup(void* handle)
{
    std::shared_lock<std::shared_mutex> guard(tableMutex);
    auto found = table().find(handle);
    return found == table().end() ? nullptr : found->second;
}

void* remember(std::shared_ptr<Drive> const& drive)
{
    std::unique_lock<std::shared_mutex> guard(tableMutex);
    table()[drive.get()] = drive;
    return drive.get();
}

HostDeviceCatalog& catalog()
{
    return HostDeviceCatalog::instance();
}

std::string baseName(std::string const& path)
{
    size_t const slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies text into the caller's buffer, cut to fit with its terminating zero.
void putText(char* buffer, uint32_t size, std::string const& text)
{
    if (!buffer || size == 0)
        return;
    size_t const length = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buffer, text.data(), length);
    buffer[length] = 0;
}

// Opens a drive's path without waiting for a peer (a FIFO put there holds no
// thread) and keeps it only when it is an image file or a block device
// (openHostInput); -1 with errno set.
int openFile(std::string const& path, int access, bool& direct, bool tryDirect = true)
{
    std::string refusal;
    int file = tryDirect ? openHostInput(path, access | O_DIRECT, HostInputKind::image, refusal) : -1;
    direct = file >= 0;
    if (file < 0 && (errno == EINVAL || !tryDirect))
        file = openHostInput(path, access, HostInputKind::image, refusal);
    return file;
}

// After a given drive's path did not open as a drive: when it leads to another
// file than the one checked now, the drive is dropped (with a line). errno stays.
void dropWhenReplaced(uint32_t number, CatalogDrive const& entry)
{
    int const reason = errno;
    struct stat64 status;
    if (entry.given && stat64(entry.path.c_str(), &status) == 0)
        catalog().dropDriveIfReplaced(number, status);
    errno = reason;
}

// Whether the opened file is the file the drive's path led to at its check; a
// given drive that leads elsewhere now is dropped (with a line).
bool confirmedFile(uint32_t number, int file)
{
    HostFileIdentity opened;
    return hostFileIdentity(file, opened) && catalog().confirmDrive(number, opened);
}

// Gives up O_DIRECT on a drive whose medium refuses the alignment of a transfer.
bool dropDirect(Drive& drive)
{
    int const flags = fcntl(drive.file, F_GETFL);
    if (flags < 0 || fcntl(drive.file, F_SETFL, flags & ~O_DIRECT) != 0)
        return false;
    drive.direct = false;
    drive.directRefused = true;
    return true;
}

// Whether the opened file is still the drive's: the same device of the same size,
// or the same image file.
bool sameMedium(Drive const& drive, int file)
{
    struct stat status;
    if (fstat(file, &status) != 0)
        return false;
    if (!drive.blockDevice)
        return S_ISREG(status.st_mode) && status.st_dev == drive.fileDevice && status.st_ino == drive.inode;
    uint64_t bytes = 0;
    return S_ISBLK(status.st_mode) && status.st_rdev == drive.device && ioctl(file, BLKGETSIZE64, &bytes) == 0
        && bytes == drive.deviceBytes;
}

// Opens the drive's file with that access; -1 when it cannot be, or (ENXIO) when
// the path leads to another medium now.
int openChecked(Drive& drive, int access, bool& direct)
{
    int const file = openFile(drive.entry.path, access, direct, !drive.directRefused);
    if (file < 0) {
        dropWhenReplaced(drive.number, drive.entry);
        return -1;
    }
    if (sameMedium(drive, file))
        return file;
    // Another file (the drive is dropped with its own line), or the same device
    // with another medium in it.
    bool const sameFile = confirmedFile(drive.number, file);
    close(file);
    if (sameFile && !drive.changeReported)
        catalog().log("Drive %u (%s) holds another medium now; it is not used\n", drive.number,
                      drive.entry.path.c_str());
    drive.changeReported = true;
    errno = ENXIO;
    return -1;
}

bool openForUse(Drive& drive)
{
    drive.lastUse = nowMilliseconds();
    if (drive.file >= 0)
        return true;
    drive.file = openChecked(drive, O_RDONLY, drive.direct);
    return drive.file >= 0;
}

// Closes the file of a drive that is not locked (the drive taken whole).
void closeFile(Drive& drive)
{
    if (drive.locked || drive.file < 0)
        return;
    drive.readAhead.reset(); // its reads use the file
    drive.readAheadFollowed = false;
    close(drive.file);
    drive.file = -1;
}

// What the tests set: failing blocks and the calls to record. Transfers look at
// them only while a test has set any, so that otherwise they take no lock.
using FailingBlocks = std::set<std::pair<uint32_t, uint64_t>>; // drive number, 512-byte block
std::mutex faultMutex;
std::atomic<bool> testHooksSet { false };
FailingBlocks failingReads;
FailingBlocks failingWrites;

// True, with errno EIO as a bad sector gives, when the range holds a block that
// the tests made fail.
bool failsAt(FailingBlocks const& failing, Drive const& drive, size_t length, uint64_t offset)
{
    if (!testHooksSet.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> guard(faultMutex);
    if (failing.empty())
        return false;
    auto const first = failing.lower_bound({ drive.number, offset / 512 });
    if (first == failing.end() || first->first != drive.number || first->second >= (offset + length + 511) / 512)
        return false;
    errno = EIO;
    return true;
}

void setFailing(FailingBlocks& failing, uint32_t number, std::vector<uint64_t> const& blocks)
{
    std::lock_guard<std::mutex> guard(faultMutex);
    for (auto it = failing.begin(); it != failing.end();)
        it = it->first == number ? failing.erase(it) : std::next(it);
    for (uint64_t block : blocks)
        failing.insert({ number, block });
    testHooksSet.store(true);
}

std::map<uint32_t, DriveCalls> recordedCalls; // under faultMutex

void noteCall(Drive const& drive, bool reading, size_t length)
{
    if (!testHooksSet.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> guard(faultMutex);
    if (recordedCalls.empty())
        return;
    auto const found = recordedCalls.find(drive.number);
    if (found != recordedCalls.end())
        (reading ? found->second.reads : found->second.writes).push_back(length);
}

ssize_t readAt(Drive const& drive, void* data, size_t length, uint64_t offset)
{
    noteCall(drive, true, length);
    if (failsAt(failingReads, drive, length, offset))
        return -1;
    return pread(drive.file, data, length, off_t(offset));
}

ssize_t writeAt(Drive const& drive, void const* data, size_t length, uint64_t offset)
{
    noteCall(drive, false, length);
    if (failsAt(failingWrites, drive, length, offset))
        return -1;
    return pwrite(drive.file, data, length, off_t(offset));
}

bool aligned(void const* address)
{
    return (reinterpret_cast<uintptr_t>(address) & (directAlignment - 1)) == 0;
}

uint8_t* bounceOf(Drive& drive)
{
    if (!drive.bounce && posix_memalign(&drive.bounce, directAlignment, bounceBytes) != 0)
        drive.bounce = nullptr;
    return static_cast<uint8_t*>(drive.bounce);
}

// One pread or pwrite of at most bounceBytes, through the bounce buffer when the
// caller's memory is not aligned for O_DIRECT. Answers what the system call did.
ssize_t transferOnce(Drive& drive, bool reading, uint8_t* data, size_t length, uint64_t offset)
{
    for (;;) {
        ssize_t done;
        if (drive.direct && !aligned(data)) {
            uint8_t* bounce = bounceOf(drive);
            if (!bounce) {
                errno = ENOMEM;
                return -1;
            }
            if (reading) {
                done = readAt(drive, bounce, length, offset);
                if (done > 0) {
                    memcpy(data, bounce, size_t(done));
                    countCopiedBytes(uint64_t(done));
                }
            } else {
                memcpy(bounce, data, length);
                countCopiedBytes(length);
                done = writeAt(drive, bounce, length, offset);
            }
        } else {
            done = reading ? readAt(drive, data, length, offset) : writeAt(drive, data, length, offset);
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EINVAL && drive.direct && dropDirect(drive))
            continue;
        return done;
    }
}

// Moves a range of the drive's file, aligned memory; answers the bytes moved before
// the first failure, with errno telling that failure.
size_t moveRange(Drive& drive, bool reading, uint8_t* data, size_t length, uint64_t offset)
{
    size_t done = 0;
    while (done < length) {
        ssize_t const moved = reading ? readAt(drive, data + done, length - done, offset + done)
                                      : writeAt(drive, data + done, length - done, offset + done);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0) {
            if (moved == 0)
                errno = EIO;
            break;
        }
        done += size_t(moved);
    }
    return done;
}

// The read-ahead of a direct drive: ranges of the drive's file.
DriveReadAhead::Reader readAheadOf(Drive& drive)
{
    return [&drive](uint8_t* data, size_t length, uint64_t offset) {
        return moveRange(drive, true, data, length, offset);
    };
}

// Units are read ahead only where the file holds whole blocks: the rest of an
// image file's partial last block is the caller's to fill.
uint64_t readAheadLimit(Drive const& drive)
{
    uint64_t const blocks = uint64_t(drive.blockCount) * drive.blockSize;
    uint64_t const bytes = drive.bytes.load();
    return bytes < blocks ? bytes / drive.blockSize * drive.blockSize : blocks;
}

// An image file grows to hold what was written past its end.
void grownTo(Drive& drive, uint64_t end)
{
    if (drive.blockDevice)
        return;
    uint64_t now = drive.bytes.load();
    while (end > now && !drive.bytes.compare_exchange_weak(now, end)) {}
}

// Whether a transfer may take only the shared side of the drive's lock (see Drive):
// a write only once the drive is locked and nothing is read ahead that it would
// leave stale.
bool takesSharedSide(Drive const& drive, bool reading, uint8_t const* data, uint64_t length)
{
    return drive.direct && aligned(data) && length > DriveReadAhead::largestUnit
        && (reading || (drive.locked && !drive.readAheadFollowed));
}

// What transferShared answers when the medium refused the direct transfer itself:
// the caller moves it again with the drive whole, which gives up direct I/O.
constexpr uint64_t refusedDirect = ~uint64_t(0);

// A transfer that takes only the shared side of the drive's lock: straight between
// the caller's memory and the file, callBytes a call; several run at once. Answers
// the bytes moved before the first failure.
uint64_t transferShared(Drive& drive, bool reading, uint8_t* data, uint64_t length, uint64_t offset)
{
    uint64_t done = 0;
    while (done < length) {
        uint64_t const left = length - done;
        if (reading && !drive.blockDevice && offset + done >= drive.bytes.load()) {
            memset(data + done, 0, size_t(left));
            return length;
        }
        size_t const piece = left < callBytes ? size_t(left) : callBytes;
        ssize_t const moved = reading ? readAt(drive, data + done, piece, offset + done)
                                      : writeAt(drive, data + done, piece, offset + done);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0 && errno == EINVAL)
            return refusedDirect;
        if (moved <= 0)
            break;
        done += uint64_t(moved);
    }
    if (!reading)
        grownTo(drive, offset + done);
    return done;
}

// A transfer on the shared side of the drive's lock where it may take it (and for a
// first block past the end): true with the blocks done, false when the drive must
// be taken whole.
bool movedOnSharedSide(Drive& drive, bool reading, uint8_t* data, uint32_t first, uint32_t count, uint32_t& done)
{
    std::shared_lock<std::shared_mutex> shared(drive.access);
    done = 0;
    if (first >= drive.blockCount)
        return true;
    uint32_t const blocks = count < drive.blockCount - first ? count : drive.blockCount - first;
    uint64_t const length = uint64_t(blocks) * drive.blockSize;
    if (drive.file < 0 || !takesSharedSide(drive, reading, data, length))
        return false;
    drive.lastUse = nowMilliseconds();
    uint64_t const moved = transferShared(drive, reading, data, length, uint64_t(first) * drive.blockSize);
    if (moved == refusedDirect)
        return false;
    done = uint32_t(moved / drive.blockSize);
    return true;
}

// Moves a byte range; answers the bytes moved before the first failure. Reading an
// image file at or beyond its size (the rest of its partial last block) gives zeros;
// an end of data before that size is a short read.
uint64_t transfer(Drive& drive, bool reading, uint8_t* data, uint64_t length, uint64_t offset)
{
    uint64_t done = 0;
    while (done < length) {
        uint64_t const left = length - done;
        if (reading && !drive.blockDevice && offset + done >= drive.bytes.load()) {
            memset(data + done, 0, size_t(left));
            return length;
        }
        // Through the bounce buffer a piece of its size; otherwise a call's worth.
        size_t const most = drive.direct && !aligned(data + done) ? bounceBytes : callBytes;
        size_t const piece = left < most ? size_t(left) : most;
        ssize_t const moved = transferOnce(drive, reading, data + done, piece, offset + done);
        if (moved <= 0)
            break;
        done += uint64_t(moved);
    }
    if (!reading)
        grownTo(drive, offset + done);
    return done;
}

// The disk as sysfs sees it now (its partitions may have changed since it was
// found), for the in-use test of a device drive.
SysfsDisk diskOf(Drive const& drive)
{
    if (!drive.entry.disk.name.empty()) {
        SysfsDisk now = catalog().sysfs().disk(drive.entry.disk.name);
        if (now.device == drive.entry.disk.device)
            return now;
        return drive.entry.disk;
    }
    SysfsDisk disk;
    disk.name = baseName(drive.entry.path);
    disk.device = { major(drive.device), minor(drive.device) };
    return disk;
}

// True when the image file backs a loop device that is mounted, used for swap or
// held: writing the file would write under that file system.
bool backsLoopInUse(Drive const& drive)
{
    LinuxSysfs const sysfs = catalog().sysfs();
    for (SysfsDisk const& loop : sysfs.loopDisksBacking(uint64_t(drive.fileDevice), uint64_t(drive.inode))) {
        if (sysfs.isInUse(loop))
            return true;
    }
    return false;
}

// True when the running system uses the drive (a mounted partition, swap or a
// holder, or a loop device over the image file in such use): it is never written,
// and its access is reported as read-only so that it is not offered as a target.
bool inUse(Drive const& drive)
{
    return drive.blockDevice ? catalog().sysfs().isInUse(diskOf(drive)) : backsLoopInUse(drive);
}

// Drops what is read ahead (the drive taken whole).
void dropReadAhead(Drive& drive)
{
    if (drive.readAhead)
        drive.readAhead->drop();
    drive.readAheadFollowed = false;
}

// Takes the drive for writing; false (with one log line) when that is refused.
bool lock(Drive& drive)
{
    if (drive.locked)
        return true;
    if (!drive.writable)
        return false;
    dropReadAhead(drive);
    char const* refusal = nullptr;
    bool direct = false;
    int locked = -1;
    if (drive.blockDevice) {
        if (catalog().sysfs().isInUse(diskOf(drive))) {
            refusal = "a partition of it is mounted or in use";
        } else {
            locked = openChecked(drive, O_RDWR | O_EXCL, direct);
            if (locked < 0)
                refusal = errno == EBUSY
                    ? "it is in use"
                    : (errno == ENXIO ? "another medium is there now" : "it cannot be opened alone");
        }
    } else if (backsLoopInUse(drive)) {
        refusal = "a loop device over it is mounted or in use";
    } else {
        locked = openChecked(drive, O_RDWR, direct);
        if (locked < 0) {
            refusal = errno == ENXIO ? "another file is there now" : "it cannot be opened for writing";
        } else if (flock(locked, LOCK_EX | LOCK_NB) != 0) {
            close(locked);
            locked = -1;
            refusal = "another program holds it";
        }
    }
    if (!refusal) {
        if (drive.file >= 0)
            close(drive.file);
        drive.file = locked;
        drive.direct = direct;
        drive.lastUse = nowMilliseconds();
    }
    if (refusal) {
        if (!drive.refusalReported)
            catalog().log("Drive %u (%s) is not written: %s\n", drive.number, drive.entry.path.c_str(), refusal);
        drive.refusalReported = true;
        return false;
    }
    drive.locked = true;
    return true;
}

// Lets the drive go: its file closes, and the next transfer opens it for reading.
bool unlock(Drive& drive)
{
    if (!drive.locked)
        return true;
    drive.locked = false;
    closeFile(drive);
    return true;
}

// Closes the files of drives that nobody has used for a while, so that the user
// can unmount, detach or eject what they stand for.
void closeIdleDrives()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(idleCheckMilliseconds));
        std::vector<std::shared_ptr<Drive>> drives;
        {
            std::shared_lock<std::shared_mutex> guard(tableMutex);
            for (auto const& entry : table())
                drives.push_back(entry.second);
        }
        uint64_t const now = nowMilliseconds();
        for (std::shared_ptr<Drive> const& drive : drives) {
            if (now - drive->lastUse.load() < idleMilliseconds)
                continue;
            // A drive in use now is looked at again next time.
            std::unique_lock<std::shared_mutex> whole(drive->access, std::try_to_lock);
            if (whole.owns_lock() && now - drive->lastUse.load() >= idleMilliseconds)
                closeFile(*drive);
        }
    }
}

void startIdleClosing()
{
    static std::once_flag started;
    std::call_once(started, []() { std::thread(closeIdleDrives).detach(); });
}

void* openDisk(uint32_t number)
{
    auto drive = std::make_shared<Drive>();
    drive->number = number;
    if (!catalog().drive(number, drive->entry))
        return nullptr;
    // Drives the user did not give are never opened for writing, nor files that
    // carry no write permission bit (the super-user would write them all the same).
    drive->writable = drive->entry.given;
    struct stat before;
    if (drive->writable && stat(drive->entry.path.c_str(), &before) == 0 && S_ISREG(before.st_mode)
        && (before.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        drive->writable = false;
    // Opened here only to learn what it is; the transfers open it again.
    bool direct = false;
    int file = openFile(drive->entry.path, drive->writable ? O_RDWR : O_RDONLY, direct);
    if (file < 0 && drive->writable && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        drive->writable = false;
        file = openFile(drive->entry.path, O_RDONLY, direct);
    }
    if (file < 0) {
        dropWhenReplaced(number, drive->entry);
        return nullptr;
    }
    if (!confirmedFile(number, file)) {
        close(file);
        return nullptr;
    }
    DriveSize size;
    struct stat status;
    bool const known = driveSizeOf(file, drive->entry.disk.logicalBlockSize, size) && fstat(file, &status) == 0;
    close(file);
    if (!known)
        return nullptr;
    char const* path = drive->entry.path.c_str();
    if (size.blockDevice) {
        drive->blockDevice = true;
        drive->device = status.st_rdev;
        drive->deviceBytes = size.bytes;
    } else if (size.blocks == 0) {
        catalog().log("Drive %u (%s) holds less than one block of %u bytes; it is not offered\n", number, path,
                      imageBlockBytes);
        return nullptr;
    }
    drive->blockSize = size.blockSize;
    drive->bytes = size.bytes;
    if (size.blocks > maximumDriveBlocks) {
        catalog().log("Drive %u (%s) has %llu blocks of %u bytes, more than 4294967295; it is not offered\n", number,
                      path, (unsigned long long)size.blocks, drive->blockSize);
        return nullptr;
    }
    drive->fileDevice = status.st_dev;
    drive->inode = status.st_ino;
    drive->blockCount = uint32_t(size.blocks);
    drive->opened = true;
    startIdleClosing();
    return remember(drive);
}

void* openVolume(uint32_t letter)
{
    if (letter >= HostDeviceCatalog::letterCount || !(catalog().volumeMask() & (1u << letter)))
        return nullptr;
    auto drive = std::make_shared<Drive>();
    if (!catalog().volume(letter, drive->volume))
        return nullptr;
    catalog().log("drive bit found = %u\n", letter);
    drive->number = letter;
    drive->isVolume = true;
    // A host volume is a directory: files only.
    drive->fileOnly = true;
    catalog().log("Logical Drive %u is only for file access\n", letter);
    return remember(drive);
}

}

bool driveSizeOf(int file, uint32_t fallbackBlockSize, DriveSize& size)
{
    struct stat status;
    if (fstat(file, &status) != 0)
        return false;
    if (S_ISREG(status.st_mode)) {
        size.blockDevice = false;
        size.blockSize = imageBlockBytes;
        size.bytes = uint64_t(status.st_size);
    } else if (S_ISBLK(status.st_mode)) {
        size.blockDevice = true;
        int logical = 0;
        if (ioctl(file, BLKGETSIZE64, &size.bytes) != 0)
            return false;
        if (ioctl(file, BLKSSZGET, &logical) != 0 || logical <= 0)
            logical = int(fallbackBlockSize ? fallbackBlockSize : imageBlockBytes);
        size.blockSize = uint32_t(logical);
    } else {
        return false;
    }
    size.blocks = size.bytes / size.blockSize;
    return true;
}

void failDriveReads(uint32_t number, std::vector<uint64_t> const& blocks)
{
    setFailing(failingReads, number, blocks);
}

void failDriveWrites(uint32_t number, std::vector<uint64_t> const& blocks)
{
    setFailing(failingWrites, number, blocks);
}

void recordDriveCalls(uint32_t number)
{
    std::lock_guard<std::mutex> guard(faultMutex);
    recordedCalls[number] = DriveCalls();
    testHooksSet.store(true);
}

DriveCalls driveCalls(uint32_t number)
{
    std::lock_guard<std::mutex> guard(faultMutex);
    auto const found = recordedCalls.find(number);
    return found == recordedCalls.end() ? DriveCalls() : found->second;
}

uint32_t openDriveCount()
{
    std::shared_lock<std::shared_mutex> guard(tableMutex);
    return uint32_t(table().size());
}

extern "C" {

KORVANE_HOST_FUNCTION void* w32DriveOpen(int32_t number)
{
    if (number >= 0)
        return openDisk(uint32_t(number));
    return openVolume(uint32_t(number) & ~volumeBit);
}

KORVANE_HOST_FUNCTION void w32DriveClose(void* handle)
{
    std::shared_ptr<Drive> gone;
    {
        std::unique_lock<std::shared_mutex> guard(tableMutex);
        auto found = table().find(handle);
        if (found == table().end())
            return;
        gone = found->second;
        table().erase(found);
    }
    // The file closes, its lock with it, once the calls that use the drive have ended.
    std::unique_lock<std::shared_mutex> whole(gone->access);
    gone->locked = false;
    closeFile(*gone);
}

KORVANE_HOST_FUNCTION uint32_t w32DriveRead(void* handle, uint32_t first, uint32_t count, void* buffer)
{
    std::shared_ptr<Drive> drive = lookup(handle);
    if (!drive || drive->fileOnly || !buffer)
        return 0;
    uint8_t* const data = static_cast<uint8_t*>(buffer);
    uint32_t shared = 0;
    if (movedOnSharedSide(*drive, true, data, first, count, shared))
        return shared;
    std::unique_lock<std::shared_mutex> whole(drive->access);
    if (!openForUse(*drive))
        return 0;
    uint32_t const blocks = count < drive->blockCount - first ? count : drive->blockCount - first;
    uint64_t const offset = uint64_t(first) * drive->blockSize;
    uint64_t const length = uint64_t(blocks) * drive->blockSize;
    if (!drive->direct) {
        drive->readAhead.reset(); // the page cache reads ahead itself
        drive->readAheadFollowed = false;
        return uint32_t(transfer(*drive, true, data, length, offset) / drive->blockSize);
    }
    if (!drive->readAhead)
        drive->readAhead = std::make_unique<DriveReadAhead>(readAheadOf(*drive));
    size_t const held = drive->readAhead->take(offset, size_t(length), data);
    uint64_t const done = held != DriveReadAhead::notHeld ? held : transfer(*drive, true, data, length, offset);
    if (done == length) {
        drive->readAhead->follow(offset, size_t(length), readAheadLimit(*drive));
        drive->readAheadFollowed = true;
    }
    return uint32_t(done / drive->blockSize);
}

KORVANE_HOST_FUNCTION uint32_t w32DriveWrite(void* handle, uint32_t first, uint32_t count, void const* buffer)
{
    std::shared_ptr<Drive> drive = lookup(handle);
    if (!drive || drive->fileOnly || !buffer)
        return 0;
    uint8_t* const data = static_cast<uint8_t*>(const_cast<void*>(buffer));
    uint32_t shared = 0;
    if (movedOnSharedSide(*drive, false, data, first, count, shared))
        return shared;
    std::unique_lock<std::shared_mutex> whole(drive->access);
    if (!lock(*drive))
        return 0;
    drive->lastUse = nowMilliseconds();
    dropReadAhead(*drive);
    uint32_t const blocks = count < drive->blockCount - first ? count : drive->blockCount - first;
    uint64_t const length = uint64_t(blocks) * drive->blockSize;
    uint64_t const offset = uint64_t(first) * drive->blockSize;
    return uint32_t(transfer(*drive, false, data, length, offset) / drive->blockSize);
}

KORVANE_HOST_FUNCTION uint32_t w32DriveBlockSize(void* handle)
{
    std::shared_ptr<Drive> drive = lookup(handle);
    return drive && !drive->fileOnly ? drive->blockSize : 0;
}

KORVANE_HOST_FUNCTION uint32_t w32DriveBlockCount(void* handle)
{
    std::shared_ptr<Drive> drive = lookup(handle);
    return drive && !drive->fileOnly ? drive->blockCount : 0;
}

KORVANE_HOST_FUNCTION uint32_t w32DriveSetLock(void* handle, uint32_t wanted)
{
    std::shared_ptr<Drive> drive = lookup(handle);
    if (!drive || drive->fileOnly || !drive->opened)
        return 0;
    std::unique_lock<std::shared_mutex> whole(drive->access);
    return (wanted ? lock(*drive) : unlock(*drive)) ? 1 : 0;
}

KORVANE_HOST_FUNCTION uint32_t w32DriveUpdate(void* handle)
{
    std::shared_ptr<Drive> drive = lookup(handle);
    if (!drive || drive->fileOnly)
        return 0;
    std::unique_lock<std::shared_mutex> whole(drive->access);
    if (drive->blockDevice)
        return drive->locked && ioctl(drive->file, BLKRRPART) == 0 ? 1 : 0;
    return openForUse(*drive) && fsync(drive->file) == 0 ? 1 : 0;
}

KORVANE_HOST_FUNCTION uint32_t w32DriveDismount(void*)
{
    // Host volumes are directories of the running Linux system; none is dismounted.
    return 0;
}

KORVANE_HOST_FUNCTION uint32_t w32DriveType(void* handle)
{
    std::shared_ptr<Drive> drive = lookup(handle);
    return drive && drive->isVolume ? HostCall::fixedDriveType : 0;
}

KORVANE_HOST_FUNCTION uint32_t w32FreeSpace(void* handle, uint64_t* freeBytes, uint64_t* totalBytes)
{
    std::shared_ptr<Drive> drive = lookup(handle);
    if (!drive || !drive->isVolume)
        return 0;
    int const root = openVolumeRoot(drive->volume);
    if (root < 0)
        return 0;
    struct statfs status;
    bool const known = fstatfs(root, &status) == 0;
    close(root);
    if (!known)
        return 0;
    if (freeBytes)
        *freeBytes = uint64_t(status.f_bavail) * uint64_t(status.f_bsize);
    if (totalBytes)
        *totalBytes = uint64_t(status.f_blocks) * uint64_t(status.f_bsize);
    return 1;
}

KORVANE_HOST_FUNCTION uint32_t w32GetLogicalDrives()
{
    return catalog().volumeMask();
}

KORVANE_HOST_FUNCTION uint32_t w32DriveGetInfo(void* handle, uint32_t index, char* buffer, uint32_t bufferSize)
{
    putText(buffer, bufferSize, "N/A");
    std::shared_ptr<Drive> drive = lookup(handle);
    if (!drive || !buffer || bufferSize == 0)
        return 0;
    namespace Info = HostCall::DriveInfo;
    std::string text = "N/A";
    if (drive->isVolume) {
        switch (index) {
        case Info::product:
            text = std::string("Volume ") + char('A' + drive->number) + ":";
            break;
        case Info::systemDirectory:
            text = "/";
            break;
        case Info::volumeDisks:
            text = "";
            break; // a directory spans no disk of the host's list
        case Info::access:
            text = drive->volume.given && ::access(drive->volume.root.c_str(), W_OK) == 0 ? "readwrite" : "readonly";
            break;
        case Info::label:
            text = drive->volume.label;
            break;
        case Info::fileSystem:
            text = drive->volume.fileSystem;
            break;
        case Info::origin:
            text = drive->volume.given ? HostCall::givenOrigin : HostCall::foundOrigin;
            break;
        default:
            break;
        }
    } else {
        SysfsDisk const& disk = drive->entry.disk;
        switch (index) {
        case Info::product:
            text = disk.model.empty() ? baseName(drive->entry.path) : disk.model;
            break;
        case Info::bus:
            text = disk.bus.empty() ? "SCSI" : disk.bus;
            break; // files and loop devices are virtual disks
        case Info::number:
            text = std::to_string(drive->number);
            break;
        case Info::vendor:
            text = disk.vendor;
            break;
        case Info::revision:
            text = disk.revision;
            break;
        case Info::systemDirectory:
            text = "/";
            break;
        case Info::volumeDisks:
            text = "";
            break;
        case Info::access:
            text = drive->writable && !inUse(*drive) ? "readwrite" : "readonly";
            break;
        case Info::label:
        case Info::fileSystem:
            text = "";
            break;
        case Info::origin:
            text = drive->entry.given ? HostCall::givenOrigin : HostCall::foundOrigin;
            break;
        default:
            break;
        }
    }
    putText(buffer, bufferSize, text);
    if (index == Info::systemDirectory)
        return text.size() < bufferSize ? 1 : 0;
    return 1;
}
}

}
