#pragma once

// The drive functions of the host function table on Linux. A drive is a host drive
// of the catalog (an image file or a block device) or a host volume (a directory,
// only for file access: its block functions give 0). A drive's file is open only
// while the drive is read or written (closed again after a short idle time) or
// locked, and a file opened again must be the same medium (a device of the same
// number and size, the same image file), so that the user can unmount, detach
// and eject while handles are out. Disks are opened with O_DIRECT
// where the medium allows it; transfers whose buffer is not aligned for it go
// through an aligned bounce buffer. Only drives the user gave are opened for
// writing, and a drive is locked (O_EXCL for a device, an exclusive flock for an
// image file) before its first write; a disk with a mounted partition, swap or a
// holder is never locked, so never written, nor is an image file under such a loop
// device. Only volumes the user gave are reported writable, and an image file
// without any write permission bit is read-only, also for the super-user. An image
// file is used in whole blocks of 512 bytes (a rest is left unused, with a log
// line); one under 512 bytes and drives of more than 0xFFFFFFFF blocks are refused.
// Transfers report the whole blocks done: a short read or write is never reported as
// complete. A transfer moves up to the platform's limit for host drives
// (TransferLimit::hostDriveBytes) in one system call; long transfers on a direct drive
// from aligned memory run several at once, each straight between the caller's
// memory and the file. Shorter direct reads of equal length one after the other are
// read ahead (DriveReadAhead). The handles given out are checked on every call.

#include "hostkernel/devices/HostFunctions.h"
#include "platform/hostcall/HostCall.h"

#include <cstdint>
#include <vector>

namespace HostKernel {

extern "C" {

KORVANE_HOST_FUNCTION void* w32DriveOpen(int32_t number);
KORVANE_HOST_FUNCTION void w32DriveClose(void* drive);
KORVANE_HOST_FUNCTION uint32_t w32DriveRead(void* drive, uint32_t first, uint32_t count, void* buffer);
KORVANE_HOST_FUNCTION uint32_t w32DriveWrite(void* drive, uint32_t first, uint32_t count, void const* buffer);
KORVANE_HOST_FUNCTION uint32_t w32DriveBlockSize(void* drive);
KORVANE_HOST_FUNCTION uint32_t w32DriveBlockCount(void* drive);
KORVANE_HOST_FUNCTION uint32_t w32DriveGetInfo(void* drive, uint32_t index, char* buffer, uint32_t bufferSize);
KORVANE_HOST_FUNCTION uint32_t w32DriveSetLock(void* drive, uint32_t lock);
KORVANE_HOST_FUNCTION uint32_t w32DriveUpdate(void* drive);
KORVANE_HOST_FUNCTION uint32_t w32DriveDismount(void* drive);
KORVANE_HOST_FUNCTION uint32_t w32DriveType(void* drive);
KORVANE_HOST_FUNCTION uint32_t w32FreeSpace(void* drive, uint64_t* freeBytes, uint64_t* totalBytes);
KORVANE_HOST_FUNCTION uint32_t w32GetLogicalDrives();
}

// Volume drives ask for a letter with this bit (w32DriveOpen(volumeBit | letter)).
using HostCall::volumeBit;

// The most blocks a drive may have: block numbers are 32 bits wide.
constexpr uint64_t maximumDriveBlocks = 0xFFFFFFFFull;
// An image file's block size; a file holds its whole blocks (a rest is not used).
constexpr uint32_t imageBlockBytes = 512;

// The size of an opened drive: an image file's whole blocks, or a block device's
// logical blocks (fallbackBlockSize when the device does not tell). False when
// the file is neither, or its size cannot be read.
struct DriveSize {
    uint64_t bytes = 0;
    uint64_t blocks = 0;
    uint32_t blockSize = 0;
    bool blockDevice = false;
};
bool driveSizeOf(int file, uint32_t fallbackBlockSize, DriveSize& size);

// Tests: reads of drive number's 512-byte blocks in the list fail from now on as a
// bad sector does (the whole transfer that holds one fails); an empty list heals it.
void failDriveReads(uint32_t number, std::vector<uint64_t> const& blocks);
// Tests: the same for writes.
void failDriveWrites(uint32_t number, std::vector<uint64_t> const& blocks);

// Tests: the bytes of each read and each write system call on a drive's file, kept
// from recordDriveCalls (number) on (which empties what was kept).
struct DriveCalls {
    std::vector<uint64_t> reads;
    std::vector<uint64_t> writes;
};
void recordDriveCalls(uint32_t number);
DriveCalls driveCalls(uint32_t number);

// Drive handles given out and not yet closed (tests).
uint32_t openDriveCount();

}
