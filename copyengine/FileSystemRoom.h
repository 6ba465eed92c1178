#pragma once

#include "copyengine/CopyengineApi.h"
#include "platform/blockdev/BlockDev.h"

#include <cstdint>

class Disk;

// Whether a file system has room where a copy or a restore puts it: its own size
// (as its boot sector gives it) against the blocks of the area it is written
// into. The used-area copy's plan, the image restore and the fitting of a table
// to a smaller drive all ask here, so that none writes or leaves a file system in
// less room than it takes.
namespace FileSystemRoom {

// The blocks the file system whose boot sector is the device's block `at` takes
// from there on; 0 when that block is no FAT or NTFS boot sector or cannot be read.
COPYENGINE_API uint64_t ownBlocks(BlockDev& device, uint64_t at = 0);

// Whether a file system of ownBlocks blocks (0: none known) that starts at block
// `start` of an area of areaBlocks blocks ends within it.
constexpr bool fits(uint64_t start, uint64_t ownBlocks, uint64_t areaBlocks)
{
    return ownBlocks == 0 || (start <= areaBlocks && ownBlocks <= areaBlocks - start);
}

// A file system of a source that a target cannot hold where a copy puts it.
struct Misfit {
    // Its partition in the source's list, or wholeDevice when the source is one volume.
    uint32_t partition;
    uint64_t start;
    uint64_t ownBlocks;
};
constexpr uint32_t wholeDevice = 0xFFFFFFFF;

// The source's file systems that do not fit a target of targetBlocks blocks at
// their own blocks: the source's own when its block 0 is a boot sector, else each
// data partition's of its table. disk, when given, is the source's table already
// read. Fills up to capacity of them into misfits (which may be null) and answers
// how many there are.
COPYENGINE_API uint32_t misfitsOn(BlockDev& source, Disk* disk, uint64_t targetBlocks, Misfit* misfits,
                                  uint32_t capacity);

}
