#pragma once

// Volumes made by mkfs.fat and mkntfs in image files and put into drive images
// made by sfdisk, byte access to them, and the tools that read them back.

#include "disk/tests/support/Sfdisk.h"

#include <cstdint>
#include <string>
#include <vector>

namespace volumetest {

enum class Fs { none, fat12, fat16, fat32, ntfs };
char const* fsName(Fs fs);

// A volume written into a drive image at `start` (sectors), `size` sectors long.
struct Volume {
    Fs fs;
    uint32_t start;
    uint32_t size;
    uint32_t hidden; // the boot sector's hidden sectors
    uint32_t heads; // the boot sector's geometry
    uint32_t sectors;
    // FAT: sectors per cluster (0: the tool's choice, one sector for small FAT16).
    uint32_t clusterSectors = 0;
};

// Formats an image file of `size` sectors; false when the tool fails.
bool formatVolume(std::string const& file, Volume const& volume, std::string* messages = nullptr);
// A drive image: sfdisk's table from the script, then each volume formatted in a
// file of its own and copied into place.
bool buildDrive(ScratchDir const& dir, std::string const& image, uint64_t sectors, std::string const& script,
                std::vector<Volume> const& volumes);
// Copies count sectors from one image to another (sparse, the target not cut).
bool copySectors(std::string const& from, uint64_t fromStart, std::string const& to, uint64_t toStart, uint64_t count);

std::vector<uint8_t> bytesAt(std::string const& image, uint64_t offset, size_t length);
void putBytes(std::string const& image, uint64_t offset, std::vector<uint8_t> const& bytes);
std::vector<uint8_t> le16(uint16_t value);
std::vector<uint8_t> le32(uint32_t value);

// The value of a "name: value" line of minfo for the volume at that sector.
std::string minfoField(std::string const& image, uint64_t startSector, std::string const& name);
// fsck.fat -n -b on a volume file: its exit code and what it printed.
struct FsckResult {
    int exitCode = -1;
    std::string output;
    bool clean() const;
};
FsckResult fsckFat(std::string const& volumeFile);
// blkid's UUID of a volume file (the serial number), "" when it sees none.
std::string blkidUuid(std::string const& volumeFile);
// What file(1) says of a sector (a boot sector and its fields).
std::string fileInfo(std::string const& file);

}
