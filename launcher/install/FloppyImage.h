#pragma once

// The 1.44 MB FAT12 boot floppy image of the installer: the system area of the
// packet (boot sector, two FATs, root directory), then KERNEL.MAP and
// README.TXT on sector boundaries, the rest filled with 0xF6. The same image is
// the El Torito boot image of the CD.

#include "launcher/install/InstallPacket.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace FloppyImage {

constexpr uint32_t imageBytes = 0x168000;
constexpr uint32_t sectorBytes = 512;
constexpr uint32_t sectorCount = imageBytes / sectorBytes;
constexpr uint32_t cylinderBytes = 0x4800;
constexpr uint32_t cylinderCount = imageBytes / cylinderBytes;
constexpr uint8_t filler = 0xF6;

enum Result : int {
    built = 0,
    badSystemArea = 2, // not a multiple of 512 bytes
    tooLarge = 3, // the files need more than 2879 sectors
    rootFull = 4, // no free root entry for a file
};

// Builds the image into image (resized to imageBytes), the files dated now
// (UTC). Writes "done\n" to trace when given.
int buildFloppyImage(std::vector<uint8_t>& image, InstallPacket const& packet, std::time_t now,
                     std::FILE* trace = nullptr);

// Chains the file at byte offset of full sectors and rest bytes in both FATs
// and writes its root entry; false when the root directory has no free entry
// or the clusters do not lie in the image.
bool fat12AddFile(std::vector<uint8_t>& image, uint32_t offset, uint32_t fullSectors, uint32_t restBytes,
                  char const name[11], bool system, std::time_t now);

// Cylinders to write: the lowest cylinder above 0 that holds only filler, or 80.
uint32_t usedCylinders(std::vector<uint8_t> const& image);

// A system area for the image: a boot sector with the geometry of a 1.44 MB
// floppy and the volume boot code at offset 0x40, the two empty FATs and the
// empty root directory (33 sectors). Empty when the code is over 446 bytes.
std::vector<uint8_t> systemArea(std::vector<uint8_t> const& volumeBootCode);

// A FAT time and date of a UTC time.
struct FatStamp {
    uint16_t time;
    uint16_t date;
};
FatStamp fatStamp(std::time_t now);

// Fills a 32-byte root directory entry: the 11-character name, the
// attributes, lower-case display of name and extension, every date now, the
// first cluster and the size.
void fillRootEntry(uint8_t* entry, char const name[11], uint8_t attributes, uint16_t firstCluster, uint32_t size,
                   std::time_t now);

}
