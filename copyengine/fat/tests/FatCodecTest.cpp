/*
 * Checks how FAT entries of 12, 16 and 32 bits are read, written, located and marked, on small
 * byte arrays without a volume. decode and encode take a pointer to the first byte of the entry,
 * not to the table, so a caller adds entryOffset first. The entry number still matters to them for
 * FAT12, where its parity selects the nibbles.
 */
#include "copyengine/fat/FatCodec.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(FatCodecTest, Fat12EntriesShareTheMiddleByte)
{
    // Entries 0x123 (even) and 0x456 (odd) packed as 23 61 45.
    uint8_t bytes[3] = { 0x23, 0x61, 0x45 };
    // Entry 0 is 0x23 plus the low nibble of 0x61 as bits 8 to 11. Entry 1 starts at byte 1 and
    // takes the high nibble, 6, below 0x45.
    EXPECT_EQ(FatCodec::decode(FatCodec::Fat12, 0, bytes), 0x123u);
    EXPECT_EQ(FatCodec::decode(FatCodec::Fat12, 1, bytes + 1), 0x456u);

    FatCodec::encode(FatCodec::Fat12, 0, bytes, 0xABC);
    EXPECT_EQ(bytes[0], 0xBC);
    EXPECT_EQ(bytes[1], 0x6A); // the odd entry's low nibble stays
    EXPECT_EQ(FatCodec::decode(FatCodec::Fat12, 1, bytes + 1), 0x456u);
    FatCodec::encode(FatCodec::Fat12, 1, bytes + 1, 0xFF8);
    EXPECT_EQ(bytes[1], 0x8A); // the even entry's high nibble stays
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(FatCodec::decode(FatCodec::Fat12, 0, bytes), 0xABCu);
}

TEST(FatCodecTest, Fat32KeepsTwentyEightBitsOnReadAndWritesAll)
{
    uint8_t bytes[4] = { 0x78, 0x56, 0x34, 0xF2 };
    EXPECT_EQ(FatCodec::decode(FatCodec::Fat32, 5, bytes), 0x02345678u);
    // The top four bits are not preserved: the old 0xF2 becomes 0x0F.
    FatCodec::encode(FatCodec::Fat32, 5, bytes, 0x0FFFFFF8);
    EXPECT_EQ(bytes[0], 0xF8);
    EXPECT_EQ(bytes[3], 0x0F);
    uint8_t wide[2] = { 0xF7, 0xFF };
    EXPECT_EQ(FatCodec::decode(FatCodec::Fat16, 9, wide), 0xFFF7u);
}

TEST(FatCodecTest, OffsetsSizesAndMarks)
{
    struct Case {
        FatCodec::Width width;
        uint32_t n;
        uint64_t offset;
        uint32_t endMark, bad, other;
    };
    // Entry 341 of FAT12 begins at 341 * 3 / 2 = 511, so it straddles two 512-byte sectors.
    Case const cases[] = {
        { FatCodec::Fat12, 341, 511, 0xFF8, 0xFF7, 0xFFF },
        { FatCodec::Fat16, 300, 600, 0xFFF8, 0xFFF7, 0xFFFF },
        { FatCodec::Fat32, 0x0FFFFFF5, 0x3FFFFFD4ull, 0x0FFFFFF8, 0x0FFFFFF7, 0x0FFFFFFF },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(FatCodec::entryOffset(c.width, c.n), c.offset);
        EXPECT_EQ(FatCodec::markValue(c.width, FatCodec::Free), 0u);
        EXPECT_EQ(FatCodec::markValue(c.width, FatCodec::EndOfChain), c.endMark);
        EXPECT_EQ(FatCodec::markValue(c.width, FatCodec::Bad), c.bad);
        EXPECT_EQ(FatCodec::markValue(c.width, FatCodec::Other), c.other);
    }
    // 4086 entries of 12 bits take 6129 bytes; an odd count ends in half a byte.
    EXPECT_EQ(FatCodec::tableBytes(FatCodec::Fat12, 4086), 6129u);
    EXPECT_EQ(FatCodec::tableBytes(FatCodec::Fat12, 3), 5u);
    EXPECT_EQ(FatCodec::tableBytes(FatCodec::Fat16, 3), 6u);
    EXPECT_EQ(FatCodec::tableBytes(FatCodec::Fat32, 3), 12u);
}

}
