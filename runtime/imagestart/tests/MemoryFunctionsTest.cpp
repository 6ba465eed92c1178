#include "runtime/imagestart/MemoryFunctions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> pattern(size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    return bytes;
}

struct MoveCase {
    size_t from, to, length;
};

// Overlap in both directions, at every alignment, and around the word loop's edges.
TEST(ImageStartMemory, MoveMatchesLibcOnOverlappingAndUnalignedRanges)
{
    std::vector<MoveCase> cases;
    for (size_t from = 0; from < 5; ++from)
        for (size_t to = 0; to < 9; ++to)
            for (size_t length : { 0u, 1u, 3u, 4u, 5u, 15u, 16u, 17u, 40u })
                cases.push_back({ from, to, length });
    for (auto const& c : cases) {
        auto expected = pattern(64);
        auto actual = expected;
        std::memmove(expected.data() + c.to, expected.data() + c.from, c.length);
        imagestart_memmove(actual.data() + c.to, actual.data() + c.from, c.length);
        ASSERT_EQ(expected, actual) << "from " << c.from << " to " << c.to << " length " << c.length;

        auto viaCopy = pattern(64);
        imagestart_memcpy(viaCopy.data() + c.to, viaCopy.data() + c.from, c.length);
        ASSERT_EQ(expected, viaCopy) << "memcpy from " << c.from << " to " << c.to;
    }
}

TEST(ImageStartMemory, SetFillsExactlyTheRangeAtEveryAlignment)
{
    for (size_t start = 0; start < 8; ++start) {
        for (size_t length : { 0u, 1u, 3u, 4u, 7u, 8u, 13u, 33u }) {
            auto expected = pattern(64);
            auto actual = expected;
            std::memset(expected.data() + start, 0x1A5, length);
            void* result = imagestart_memset(actual.data() + start, 0x1A5, length);
            ASSERT_EQ(result, actual.data() + start);
            ASSERT_EQ(expected, actual) << "start " << start << " length " << length;
        }
    }
}

TEST(ImageStartMemory, CompareOrdersBytesAsUnsigned)
{
    unsigned char low[] = { 1, 2, 0x10 };
    unsigned char high[] = { 1, 2, 0x90 };
    EXPECT_LT(imagestart_memcmp(low, high, 3), 0);
    EXPECT_GT(imagestart_memcmp(high, low, 3), 0);
    EXPECT_EQ(imagestart_memcmp(low, high, 2), 0);
    EXPECT_EQ(imagestart_memcmp(low, high, 0), 0);
}

}
