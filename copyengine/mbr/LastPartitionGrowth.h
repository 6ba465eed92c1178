#pragma once

#include "copyengine/CopyengineApi.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <atomic>
#include <cstdint>

class Disk;
class FsVolume;
class Partition;

// The two steps that grow the last partition of a drive after its blocks were
// written for the larger size (a used-area copy or an image restore): the table
// entry, then the file system in it.
class COPYENGINE_API LastPartitionGrowth {
public:
    // The one rule for whether a copy or a restore may grow the last partition of
    // a source's table, decided before the first write: GrowthDeclined::none when
    // it may, else why not. Logged.
    static uint32_t declined(Disk& disk);
    // The same for a volume without table, by its boot sector: a boot sector
    // that also holds a table entry starting at block 0 (over the volume itself)
    // would keep that entry's old size while the file system grows.
    static uint32_t declinedForVolume(uint8_t const* bootSector, uint32_t blockSize);
    // A data partition whose file system takes more blocks than its entry: the
    // table does not hold it, and nothing may grow over what lies after the entry.
    static uint32_t declinedForRoom(uint32_t partition, uint64_t entryBlocks, uint64_t fileSystemBlocks);
    // The blocks a data partition's file system takes; 0 when none is known.
    class FileSystemSizes {
    public:
        virtual uint64_t blocksOf(Partition& partition) = 0;
    };
    // declinedForRoom for every data partition of the disk, by the sizes given,
    // or (null) by each partition's boot sector.
    static uint32_t declinedForPartitions(Disk& disk, FileSystemSizes* sizes = nullptr);
    // The file system opened on the last data partition (or the whole volume), in
    // the trust its opening gave it: whether it grows to newSize. A block range
    // (not recognised, or copied whole) never does; one whose file system was
    // refused for a damaged record (FsVolume::getRefusal) is declined as damaged
    // (GrowthDeclined::fileSystemDamaged).
    static uint32_t declinedForFileSystem(FsVolume* volume, uint64_t newSize);
    // The same before the file system can be opened, by its boot sector alone: a
    // FAT layout is known from it; an NTFS volume is decided once its records are
    // read (laterToo set); anything else does not grow.
    static uint32_t declinedForBootSector(uint8_t const* bootSector, uint32_t blockSize, uint64_t newSize,
                                          bool* laterToo);

    // Moves the end of the disk's last data partition (and of the extended ones
    // around it) to its start + newSize, and gives that partition as a writable
    // guarded device; empty, logged, when there is no data partition or the
    // table did not take the new end.
    static Ref<BlockDev> growPartition(Disk& disk, uint64_t newSize);

    // Probes the file system on the device and resizes it to newSize blocks; the
    // counters, when both are given, follow its progress. False when nothing was
    // recognised or the file system did not change.
    static bool resizeFileSystem(Ref<BlockDev> const& device, uint64_t newSize, uint32_t* progressDone,
                                 uint32_t* progressTotal);
    // The same, counting straight into a task's counters: whoever reads them
    // sees the growth's progress while it runs.
    static bool resizeFileSystem(Ref<BlockDev> const& device, uint64_t newSize, std::atomic<uint32_t>& progressDone,
                                 std::atomic<uint32_t>& progressTotal);
};
