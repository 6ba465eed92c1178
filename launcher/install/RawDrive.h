#pragma once

// Raw sector access for the installer's USB steps. "--drive:PATH" names a
// drive: an image file or a whole-disk block device. Its volume is the drive
// itself when sector 0 holds a FAT boot sector, else the partition of its
// table that boots (the active entry, else the first with a type). Drives are
// opened for reading and writing and locked (an exclusive open of a device,
// an exclusive lock of an image file); a drive that holds the root file
// system, has something mounted or in use, or cannot be locked is refused. Any
// other name opens a plain file with the mode.

#include <cstdint>
#include <cstdio>
#include <string>

struct RawDrive {
    bool isDevice = false; // the name had the "--drive:" prefix
    std::string path; // what is opened
    int handle = -1; // drives: the locked descriptor; -1 when the open failed
    bool blockDevice = false;
    std::FILE* file = nullptr; // plain files
    uint64_t start = 0; // byte offset of the volume on the drive
    uint64_t length = 0; // bytes from start to the drive's end (the partition's end for a volume in one)
    uint64_t position = 0; // relative to start
    uint32_t partition = 0; // 1-4: the volume is that entry of the table; 0: the whole drive
    std::string refusal; // why the open failed

    bool empty() const { return handle < 0 && !file; }
};

constexpr char rawDrivePrefix[] = "--drive:";

// The volume of a drive name, or a plain file.
RawDrive rawDriveOpen(std::string const& name, char const* mode);
// A target to write a whole medium image to: "--drive:PATH" (or a name that
// is a block device) is a drive as above, opened whole; any other name is an
// image file, made or emptied, and locked.
RawDrive rawDriveOpenTarget(std::string const& name);
// The whole drive under a volume (its partition table's sector first).
RawDrive rawDriveOpenDisk(RawDrive const& volume);
// Whole items of size bytes transferred.
uint32_t rawDriveRead(void* buffer, uint32_t size, uint32_t count, RawDrive& drive);
uint32_t rawDriveWrite(void const* buffer, uint32_t size, uint32_t count, RawDrive& drive);
// origin 0 start, 1 current, 2 end; 0 on success.
int rawDriveSeek(RawDrive& drive, int64_t offset, int origin);
void rawDriveClose(RawDrive& drive);

// Sector n of the volume, 512 bytes; false when it cannot be read or written whole.
bool rawReadSector(RawDrive& drive, uint64_t sector, uint8_t* buffer);
bool rawWriteSector(RawDrive& drive, uint64_t sector, uint8_t const* buffer);
