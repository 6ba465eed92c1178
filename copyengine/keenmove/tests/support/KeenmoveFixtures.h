#pragma once

// Disk images for the used-area copy tests, made by the real tools: sfdisk for
// the tables, mkfs.fat and mtools, mkntfs and ntfscp for the volumes, random bytes
// in the gaps and after the last partition. And what the tools nobody here wrote
// say of a copy: fsck.fat, ntfsfix, the files read back by mtools and ntfscat,
// and the used blocks by the NTFS cluster bitmap or the test's own FAT reading.

#include "copyengine/fat/tests/support/FatTestSupport.h"
#include "copyengine/keenmove/KeenmoveJob.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kmtest {

using fattest::Runs;

enum class Fs { None, Fat12, Fat16, Fat32, Ntfs };

struct PartitionSpec {
    uint32_t start; // absolute
    uint32_t sectors;
    uint8_t type; // table type id; an extended one holds the logical ones that follow
    Fs fs;
    bool logical;
    uint32_t ntfsClusterBytes = 4096;
    uint32_t fatSectorsPerCluster = 0; // 0: 4 on FAT12 and FAT16, 1 on FAT32
    bool filled = true; // false: a FAT volume is formatted only, for the caller to fill
};

struct DiskSpec {
    uint32_t sectors;
    std::vector<PartitionSpec> partitions; // empty: one volume over the whole image
    Fs wholeFs = Fs::None; // the volume of an image without partitions
    // Primary entries written byte by byte instead of by sfdisk, which refuses
    // overlapping ones; volumes are placed in the order of the list.
    bool rawTable = false;
};

struct BuiltVolume {
    uint32_t start;
    uint32_t sectors;
    Fs fs;
    std::vector<std::string> ntfsFiles; // names of the files put onto an NTFS volume ("file:stream" for a named stream)
    uint32_t ntfsClusterBytes = 4096;
    // Every file of the NTFS volume is compared through an ntfs-3g mount (too
    // many for one ntfscat each).
    bool ntfsEveryFile = false;
    // FAT entries that a damage changed: the cluster and the value the tools wrote.
    std::vector<std::pair<uint32_t, uint32_t>> damagedEntries {};
};

struct BuiltDisk {
    std::string image;
    uint32_t sectors = 0;
    std::vector<BuiltVolume> volumes;
};

// Builds the image in the scratch directory; false (with a message) on failure.
bool buildDisk(fattest::ScratchDir const& scratch, std::string const& name, DiskSpec const& spec, BuiltDisk& out,
               std::string& message);

// Disks whose tables no copy may grow, and disks whose last file system lies about
// itself.
enum class Hostile {
    entryPastEnd,
    overlap,
    diskShorter,
    gpt,
    ntfsBitmapLies,
    ntfsRecordDamaged,
    fatPastEntry,
    ntfsPastEntry,
    ntfsPastDisk,
    ntfsBadListHoldsAFile,
    ntfsBadListHoldsTheTable,
    ntfsExtensionNotInUse,
    ntfsAged,
    fat32RootSecondClusterFree,
    fat16FileEndFree,
    fat32RootClusterFree,
    fat16DirectoryClusterFree,
    fat32FileEndBad,
    fat16DirectoryEndBad
};
// Two FAT16 partitions with files, then the table made hostile: the second entry
// reaching past the disk's end (its volume whole before it), the second entry
// over the first one's tail, the image cut inside the second volume, or the
// table rewritten as a GPT over the same partitions. The volumes listed are
// those whole on the source.
//
// The others: a FAT16 partition, then a last partition of 60000 blocks holding
// NTFS (or FAT16), random blocks after it, and a few bytes damaged: a file of
// 2 MiB whose clusters $Bitmap marks free; the record of a file in use with a
// torn update sequence; the last entry cut to a tenth of its file system,
// which holds files past the cut; that and the NTFS claiming 2000 blocks more
// than the disk has; the bad-cluster list ($BadClus:$Bad) holding the clusters
// of a file of 1 MiB, or those of the master file table from record 16 on; a
// file whose 1 MiB stream lies in an extension record that is marked not in use,
// the stream's clusters marked free. The damaged clusters of a file have a free
// MiB behind them. And a healthy aged NTFS of 17 MiB instead: filled with 4 KiB
// files through ntfs-3g, every other one deleted, 5785 empty files made, so that
// the master file table's own data needs an attribute list (empty when ntfs-3g
// cannot mount here). A volume listed spans its file system's own blocks.
//
// And the FAT ones: the last partition holds a FAT32 volume of 300 MiB (4 KiB
// clusters) or a FAT16 one of 60000 blocks (2 KiB clusters) with files of 1 MiB
// and more, and one table entry lies, in every FAT copy, with a free MiB behind
// its cluster: the root directory's second cluster marked free (names in it), a
// file's last cluster marked free, the root directory's only cluster marked free,
// a subdirectory's only cluster amid free space marked free, a file's last
// cluster marked bad, a directory's last cluster (24 of its 150 files) marked
// bad. The volume lists the entries changed.
BuiltDisk hostileDisk(fattest::ScratchDir const& scratch, Hostile kind);

// An image file's NTFS mounted through ntfs-3g in a folder of its own, unmounted
// (within a deadline) and the folder removed when the object goes.
class NtfsMount {
public:
    NtfsMount(fattest::ScratchDir const& scratch, std::string const& image, bool readOnly);
    ~NtfsMount();
    NtfsMount(NtfsMount const&) = delete;
    NtfsMount& operator=(NtfsMount const&) = delete;

    // Empty when ntfs-3g could not mount it here.
    std::string const& path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
    int m_child = -1; // ntfs-3g
};

// Whether ntfs-3g can mount here: as the super-user, with FUSE.
bool ntfsMountsHere();

// Every file of an NTFS image through an ntfs-3g mount: their count and one md5
// of their sorted md5 list; a line saying so when it cannot be mounted.
std::string ntfsEveryFileDigest(fattest::ScratchDir const& scratch, std::string const& image);
// Blocks of the last entry of a disk whose file system lies past it.
constexpr uint32_t cutEntryBlocks = 6000;

// Copies sectors [start, start + sectors) of an image into a file of their own.
bool extract(std::string const& image, uint32_t start, uint32_t sectors, std::string const& out);
// A zero-filled image of that many sectors.
bool zeroImage(std::string const& image, uint32_t sectors);

// The volume's blocks in use, relative to the volume, merged: for NTFS the clusters
// its cluster bitmap marks (read by ntfscat, counted against ntfsinfo), for FAT the
// test's own reading of the first table (counted against fsck.fat). Empty, with a
// test failure, when the tools disagree.
Runs usedBlocks(fattest::ScratchDir const& scratch, std::string const& volumeImage, Fs fs);

// What the checkers and the files say of a copied volume against its source; empty
// when they agree.
std::string compareVolumes(fattest::ScratchDir const& scratch, std::string const& sourceVolume,
                           std::string const& targetVolume, BuiltVolume const& volume);

// Blocks of two images that differ within the runs, as text (empty when none).
std::string differingBlocks(std::string const& a, std::string const& b, Runs const& runs, uint32_t offset = 0);

// The blocks of [0, sectors) that no run covers.
Runs complement(Runs const& runs, uint32_t sectors);

char const* fsName(Fs fs);

struct Options {
    bool deferErrors = false;
    bool verify = true;
    bool overlapIo = true;
    bool noSkip = false;
    bool resize = false;
};

// Runs a used-area copy of one image file onto another to its end (empty when it
// could not start or did not end within minutes).
Ref<KeenmoveJob> copyImage(std::string const& source, std::string const& target, Options const& options);
// The same between two block devices.
Ref<KeenmoveJob> copyDevices(Ref<BlockDev> const& from, Ref<BlockDev> const& to, Options const& options = {});

}
