#pragma once

#include <cstdint>

// The size of a FAT or NTFS file system as its boot sector (block 0) gives it.
namespace FileSystemSize {

// The blocks of blockSize bytes the file system takes from its boot sector on,
// rounded up (for NTFS with the backup boot sector after its last counted
// sector); 0 when the block is no valid FAT or NTFS boot sector.
uint64_t fromBootSector(uint8_t const* block, uint32_t blockSize);

}
