#pragma once

#include "copyengine/CopyengineApi.h"
#include "disk/bootsector/FatWidth.h"

#include <cstdint>

// The entries of a file allocation table, for the three widths (FatWidth, which
// also gives a table's size): where entry n lies in a FAT copy, how its bits are
// packed, and the mark values. FAT12 entries take 12 bits, so that an entry may
// straddle two sectors; the codec works on the two (FAT12, FAT16) or four (FAT32)
// bytes at the entry's offset.
class COPYENGINE_API FatCodec : public FatWidth {
public:
    enum Mark : uint32_t { Free = 0, EndOfChain = 1, Bad = 2, Other = 3 };

    // Byte offset of entry n from the start of a FAT copy.
    static uint64_t entryOffset(Width width, uint32_t n);
    // Bytes decode and encode touch at that offset.
    static uint32_t entryBytes(Width width);

    // The entry's value from the bytes at its offset (FAT32 masked to 28 bits).
    static uint32_t decode(Width width, uint32_t n, uint8_t const* bytes);
    // Merges the value into the bytes at the entry's offset: FAT12 keeps the other
    // entry's four bits of the shared byte, FAT32 writes all 32 bits.
    static void encode(Width width, uint32_t n, uint8_t* bytes, uint32_t value);

    // free 0; end of chain 0xFF8 / 0xFFF8 / 0x0FFFFFF8; bad 0xFF7 / 0xFFF7 /
    // 0x0FFFFFF7; any other (largest) 0xFFF / 0xFFFF / 0x0FFFFFFF.
    static uint32_t markValue(Width width, uint32_t kind);
    // The largest value an entry holds.
    static uint32_t valueMask(Width width);
};
