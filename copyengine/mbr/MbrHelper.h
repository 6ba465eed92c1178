#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/mbr/MbrHelperOptions.h"
#include "disk/Disk.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// Adjusts a target's partition table and boot sectors after a copy, recommends
// the partition type and size that suit a copied file system, clears a vendor's
// media marker and wipes a drive's structures. Partitions are named by their
// index in the drive's partition list; wholeDrive names the drive itself.
class COPYENGINE_API MbrHelper {
public:
    static constexpr uint32_t wholeDrive = 0xFFFFFFFF;
    // The type recommended when the inputs name no drive or partition.
    static constexpr uint32_t noType = 0xFFFFFFFF;

    // Runs each requested step on the target, in a fixed order, and answers the
    // options with each request replaced by its step's success.
    static MbrHelperOptions process(Ref<Disk> source, uint32_t sourcePart, Ref<Disk> target, uint32_t targetPart,
                                    MbrHelperOptions options);
    // The partition type id and size in blocks that suit the file system of the
    // source (partition or drive) copied to the target; either pointer may be null.
    // The type follows the file system the copy left in a target partition (a
    // grown one by its own size), else the source's; a FAT type keeps the LBA form
    // (0x0C, 0x0E) that the target partition's entry names.
    static void getRecommendedSettings(Ref<Disk> source, uint32_t sourcePart, Ref<Disk> target, uint32_t targetPart,
                                       uint32_t* partitionType, uint32_t* sizeBlocks);
    // Zeros block 3 of the drive, where some vendors keep a removable-media
    // marker. Only on a drive whose partition table leaves block 3 unused (its
    // first partition starts behind it); true when the block was written.
    static bool removeMediaDirect(Ref<Disk> drive);
    // Wipes the partition table and the file-system structures of every partition
    // of the device (a drive or a single partition).
    static void annihilateDiskStructures(Ref<BlockDev> device);
    // Cuts or removes the entries of the drive's table (its extended boot records
    // too) that reach past the drive's end; the counts of both where not null, and
    // of the cut ones that now end before their file system. False when a table
    // sector could not be read or written.
    static bool fitTableToDrive(Ref<BlockDev> drive, uint32_t* cut, uint32_t* removed,
                                uint32_t* fileSystemsCut = nullptr);

private:
    MbrHelper() = delete;
};
