#pragma once

// Helpers of the file-system tests: FAT volumes built by hand in memory devices,
// and volumes made by the real tools (mkfs.fat, mtools, fsck.fat, ntfs-3g) in
// image files of a scratch directory.

#include "copyengine/UsedExtents.h"
#include "copyengine/image/tests/support/ImageTestSupport.h"
#include "disk/tests/support/FakeBlockDev.h"
#include "testsupport/ScratchDir.h"
#include "testsupport/ShellCommand.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fattest {

// The boot sector fields of a volume built by hand (512-byte sectors).
struct Layout {
    uint32_t sectorsPerCluster = 1;
    uint32_t reservedSectors = 1;
    uint32_t numFATs = 2;
    uint32_t rootEntries = 512;
    uint32_t totalSectors = 0;
    uint32_t fatSize = 0; // 0: the smallest that holds every cluster
    bool fat32Fields = false; // FAT size in the 32-bit field, root cluster 2, FSInfo in sector 1
    uint32_t media = 0xF8;
    uint32_t serial = 0x12345678;
};

// Cluster count that the layout gives with its FAT size.
uint32_t clusterCount(Layout const& layout);
// The layout with the FAT size filled in, for a width of 12, 16 or 32 bits.
Layout withFatSize(Layout layout, uint32_t widthBits);

// A memory device of `blockCount` blocks (at least the volume's) holding the boot
// sector, empty FATs (entries 0 and 1 set) and, with fat32Fields, an FSInfo sector
// and the root cluster's end mark.
Ref<MemoryBlockDev> buildVolume(Layout const& layout, uint32_t widthBits, uint32_t blockCount = 0);

// Writes entry n into every FAT copy of a hand-built volume, packed by hand.
void putEntry(MemoryBlockDev& device, Layout const& layout, uint32_t widthBits, uint32_t n, uint32_t value);
uint32_t peekEntry(MemoryBlockDev& device, Layout const& layout, uint32_t widthBits, uint32_t copy, uint32_t n);
// Entry n written into one FAT copy only.
void putCopyEntry(MemoryBlockDev& device, Layout const& layout, uint32_t widthBits, uint32_t copy, uint32_t n,
                  uint32_t value);

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// Every run of a walk from its rewind.
Runs walk(UsedExtents& extents, bool usedOnly);

// A scratch directory, removed with everything in it at the end.
using ScratchDir = TestKit::ScratchDir;

// Runs a shell command; its exit code and what it printed (both streams).
struct CommandResult {
    int exitCode;
    std::string output;
};
CommandResult run(std::string const& command);
// Quotes a word for the shell.
inline std::string quoted(std::string const& word)
{
    return TestKit::shellQuote(word);
}

// The runs merged where they touch or overlap.
Runs merged(Runs runs);

// The blocks of an image file's FAT volume in use, read by the test itself: the
// reserved area, the FATs and the root directory, and every cluster whose entry in
// the first FAT is neither free nor bad. Merged runs.
Runs usedMapOf(std::string const& image);
// Entry n of an image file's first FAT, and entry n written into every FAT copy,
// packed by the test itself.
uint32_t imageEntry(std::string const& image, uint32_t n);
void putImageEntry(std::string const& image, uint32_t n, uint32_t value);
// Entry n written into one FAT copy only.
void putCopyEntry(std::string const& image, uint32_t copy, uint32_t n, uint32_t value);
// The clusters of a file's chain, in chain order, as mshowfat reads them (through
// the first FAT); empty when it cannot.
std::vector<uint32_t> clustersOf(std::string const& image, std::string const& path);
// A copy of the image whose every FAT copy is the given one: the volume as a
// reader that trusts that copy sees it. False on failure.
bool viewThroughCopy(std::string const& image, uint32_t copy, std::string const& view);

// What fsck.fat -n -v tells of an image: its geometry, the clusters in use, and
// whether it found nothing to say beyond that (clean: exit code 0 and no line
// but the version, the file count and the verbose listing).
struct FsckReport {
    int exitCode = -1;
    bool clean = false;
    std::string output;
    std::string remarks; // the lines that made it unclean
    uint32_t fatBits = 0;
    uint32_t clusterBytes = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatSectors = 0;
    uint32_t dataStart = 0;
    uint32_t dataClusters = 0;
    uint32_t totalSectors = 0;
    uint32_t usedClusters = 0;
};
FsckReport fsck(std::string const& image);

// The whole clusters of the data area (by fsck.fat's geometry) that the runs cover,
// to set a used map beside fsck.fat's count of clusters in use.
uint32_t clustersWithin(Runs const& runs, FsckReport const& report);

// The blocks of an image file's NTFS volume in use: the clusters that its cluster
// bitmap (read out by ntfscat) marks, in blocks of `blockBytes`, merged. The count
// of marked clusters must be ntfsinfo's; when the tools fail or disagree the test
// fails and the map is empty.
Runs ntfsUsedMapOf(ScratchDir const& scratch, std::string const& image, uint32_t blockBytes = 512);

// An image file of `sectors` blocks of 512 bytes formatted by mkfs.fat with the
// given options (without alignment, so that sizes are exact); false on failure.
bool makeImage(std::string const& image, uint32_t sectors, std::string const& mkfsOptions);
// The same with exactly `clusters` clusters (of one sector unless told): the
// smallest image mkfs.fat makes with at least that many, its total sector field
// then lowered.
bool makeImageWithClusters(std::string const& image, uint32_t fatBits, uint32_t clusters,
                           uint32_t sectorsPerCluster = 1, std::string const& mkfsOptions = "");

// Fills the volume with files of pseudo-random sizes (and a few directories),
// deletes every other one and writes a large file into the holes, so that chains
// are fragmented. Host copies of the files that stay are kept in `dir`.
bool fillAndFragment(std::string const& image, std::string const& dir, uint32_t seed, uint32_t files,
                     uint32_t maxBytes);

// The whole content of a file, or a part of it.
std::string readFile(std::string const& path);
std::string readBytes(std::string const& path, uint64_t offset, size_t length);
void writeAt(std::string const& path, uint64_t offset, void const* bytes, size_t length);

}
