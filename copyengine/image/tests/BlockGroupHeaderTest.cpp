#include "copyengine/image/BlockGroupHeader.h"

#include "copyengine/image/tests/support/ImageTestSupport.h"

#include <gtest/gtest.h>

using namespace imagetest;

namespace {

std::string encoded(uint64_t firstBlock)
{
    uint8_t bytes[BlockGroupHeader::size];
    BlockGroupHeader::encode(firstBlock, bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// Headers worked out by hand from the checksum rule: the ten words of
// "BLOCKS0.0.01" and the first block, added into 32 bits, the carries folded in
// once, the complement's low 16 bits.
TEST(BlockGroupHeaderTest, GoldenHeaders)
{
    struct Case {
        uint64_t firstBlock;
        uint16_t checksum;
    } const cases[] = {
        { 0, 0x8F92 },
        { 0x8F93, 0xFFFF },
        { BlockGroupHeader::endMark, 0x8F92 },
    };
    for (auto const& c : cases) {
        std::string expected = std::string("BLOCKS0.0.01") + le64(c.firstBlock) + le16(c.checksum);
        std::string bytes = encoded(c.firstBlock);
        EXPECT_EQ(hexBytes(bytes), hexBytes(expected)) << c.firstBlock;
        EXPECT_TRUE(BlockGroupHeader::isValid(reinterpret_cast<uint8_t const*>(bytes.data())));
        EXPECT_EQ(BlockGroupHeader::firstBlock(reinterpret_cast<uint8_t const*>(bytes.data())), c.firstBlock);
    }
}

TEST(BlockGroupHeaderTest, CarriesAreFoldedOnce)
{
    // Words 0xFFFF, 0xFFFF, 1: S = 0x1FFFF, S + (S >> 16) = 0x20000, complement
    // 0xFFFF. A repeated fold would give 0xFFFD.
    uint8_t words[20] = { 0xFF, 0xFF, 0xFF, 0xFF, 0x01 };
    EXPECT_EQ(BlockGroupHeader::checksum(words), 0xFFFF);
}

TEST(BlockGroupHeaderTest, WrongTagOrChecksumIsRefused)
{
    std::string good = encoded(0x1234);
    auto valid = [](std::string const& bytes) {
        return BlockGroupHeader::isValid(reinterpret_cast<uint8_t const*>(bytes.data()));
    };
    EXPECT_TRUE(valid(good));
    for (size_t at : { size_t(0), size_t(11), size_t(12), size_t(19), size_t(20), size_t(21) }) {
        std::string damaged = good;
        damaged[at] ^= 0x01;
        EXPECT_FALSE(valid(damaged)) << at;
    }
}

}
