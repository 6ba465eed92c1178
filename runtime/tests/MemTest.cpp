/*
 * Compares the runtime's memory routines with plain byte-by-byte or standard library results.
 * Copies and fills run twice, with the global mmxAvailable set to 0 and to 1, across many lengths
 * and alignments, and whole buffers are compared so that stray writes outside the range show as
 * well. Searches and comparisons are driven by tables that include the answers for no match, empty
 * ranges and lengths with the top bit set. The last test checks the probe that sets the switch.
 */
#include "runtime/Mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Runs a body with the 4-byte and with the 8-byte moves.
class MemTest : public ::testing::TestWithParam<uint8_t> {
protected:
    void SetUp() override
    {
        // The switch is global, so the old value is put back after the test; otherwise the width
        // chosen here would carry over into later tests.
        m_saved = mmxAvailable;
        mmxAvailable = GetParam();
    }
    void TearDown() override { mmxAvailable = m_saved; }

private:
    uint8_t m_saved = 0;
};

INSTANTIATE_TEST_SUITE_P(MoveWidth, MemTest, ::testing::Values(uint8_t(0), uint8_t(1)));

// As 7 is odd, the values 3, 10, 17 and so on repeat only after 256 bytes, so a byte copied from a
// wrong place nearby differs from the expected one.
std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

TEST_P(MemTest, CopyMatchesACopyThroughATemporaryBufferForEveryOverlap)
{
    // Lengths lie on and beside multiples of 8, where whole moves end and leftover bytes begin.
    // The longest reaches 11 + 257 = 268, within the 300 bytes.
    uint32_t const lengths[] = { 0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 24, 31, 33, 40, 64, 100, 257 };
    for (uint32_t length : lengths) {
        for (uint32_t from = 0; from < 12; ++from) {
            for (uint32_t to = 0; to < 12; ++to) {
                std::vector<uint8_t> actual = pattern(300);
                std::vector<uint8_t> expected = actual;
                // The copy out comes first, so the expected bytes do not depend on direction. From
                // 0 to 1, a plain forward copy would spread byte 0 over the whole range.
                std::vector<uint8_t> temporary(expected.begin() + from, expected.begin() + from + length);
                std::copy(temporary.begin(), temporary.end(), expected.begin() + to);
                // The source comes first here, the other way round from memcpy.
                Mem::copy(actual.data() + from, actual.data() + to, length);
                ASSERT_EQ(actual, expected) << "length " << length << " from " << from << " to " << to;
            }
        }
    }
}

TEST_P(MemTest, CopyBetweenSeparateBuffersAtAnyAlignment)
{
    for (uint32_t length = 0; length < 70; ++length) {
        for (uint32_t from = 0; from < 9; ++from) {
            for (uint32_t to = 0; to < 9; ++to) {
                std::vector<uint8_t> source = pattern(100);
                // The filler makes bytes written before or behind the target range visible; the
                // furthest copy ends at 8 + 69 = 77 of 100.
                std::vector<uint8_t> target(100, 0xEE);
                std::vector<uint8_t> expected = target;
                memcpy(expected.data() + to, source.data() + from, length);
                Mem::copy(source.data() + from, target.data() + to, length);
                ASSERT_EQ(target, expected) << "length " << length << " from " << from << " to " << to;
            }
        }
    }
}

TEST_P(MemTest, FillsPutTheValueIntoEveryElementWhateverTheAlignment)
{
    for (uint32_t start = 0; start < 10; ++start) {
        // Counts are elements, not bytes: 44 elements of 32 bits from start 9 end at 9 + 176 =
        // 185, inside the 200 bytes.
        for (uint32_t count = 0; count < 45; ++count) {
            std::vector<uint8_t> bytes(200, 0xEE);
            std::vector<uint8_t> expected = bytes;
            memset(expected.data() + start, 0x3C, count);
            Mem::fill8(bytes.data() + start, count, 0x3C);
            ASSERT_EQ(bytes, expected) << "fill8 start " << start << " count " << count;

            bytes.assign(200, 0xEE);
            expected = bytes;
            for (uint32_t i = 0; i < count; ++i) {
                // The low byte comes first in memory, so 0x1234 is expected as 0x34, 0x12.
                expected[start + 2 * i] = 0x34;
                expected[start + 2 * i + 1] = 0x12;
            }
            Mem::fill16(bytes.data() + start, count, 0x1234);
            ASSERT_EQ(bytes, expected) << "fill16 start " << start << " count " << count;

            bytes.assign(200, 0xEE);
            expected = bytes;
            for (uint32_t i = 0; i < count; ++i) {
                expected[start + 4 * i] = 0x78;
                expected[start + 4 * i + 1] = 0x56;
                expected[start + 4 * i + 2] = 0x34;
                expected[start + 4 * i + 3] = 0x12;
            }
            Mem::fill32(bytes.data() + start, count, 0x12345678);
            ASSERT_EQ(bytes, expected) << "fill32 start " << start << " count " << count;
        }
    }
}

TEST(MemSearchTest, FindAndFindLastAnswerIndexesOrTheirNeutralValue)
{
    // Elements start one byte in, so the 16- and 32-bit searches read unaligned.
    uint8_t bytes[1 + 8 * 4] = {};
    uint8_t* data = bytes + 1;
    uint32_t words[8] = { 5, 9, 7, 9, 1, 0, 9, 3 };
    memcpy(data, words, sizeof words);
    uint16_t halves[8] = { 5, 9, 7, 9, 1, 0, 9, 3 };
    uint8_t halfBytes[1 + sizeof halves];
    memcpy(halfBytes + 1, halves, sizeof halves);
    uint8_t const text[] = { 5, 9, 7, 9, 1, 0, 9, 3 };

    struct Case {
        uint32_t count;
        uint32_t value;
        uint32_t first;
        int32_t last;
    };
    // A miss gives the count going forward and -1 going backward, as for value 4. The nines stand
    // at 1, 3 and 6, so the full range answers 1 and 6, while a count of 3 sees only the one at 1.
    // With count 0 even the 5 in front is not found.
    Case const cases[] = {
        { 8, 9, 1, 6 }, { 8, 5, 0, 0 },  { 8, 3, 7, 7 },  { 8, 4, 8, -1 },
        { 3, 9, 1, 1 }, { 1, 9, 1, -1 }, { 0, 9, 0, -1 }, { 0, 5, 0, -1 },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Mem::find8(text, c.count, uint8_t(c.value)), c.first) << c.count << "/" << c.value;
        EXPECT_EQ(Mem::findLast8(text, c.count, uint8_t(c.value)), c.last) << c.count << "/" << c.value;
        EXPECT_EQ(Mem::find16(halfBytes + 1, c.count, uint16_t(c.value)), c.first);
        EXPECT_EQ(Mem::findLast16(halfBytes + 1, c.count, uint16_t(c.value)), c.last);
        EXPECT_EQ(Mem::find32(data, c.count, c.value), c.first);
        EXPECT_EQ(Mem::findLast32(data, c.count, c.value), c.last);
    }
    // find8 over an unbounded count with value 0 is the length of a text.
    EXPECT_EQ(Mem::find8("korvane", 0xFFFFFFFF, 0), 7u);
    EXPECT_EQ(Mem::find8("", 0xFFFFFFFF, 0), 0u);
}

TEST(MemCompareTest, CompareEqualAndCompareBackFindTheDifferingByte)
{
    uint8_t left[41];
    uint8_t right[41];
    for (int i = 0; i < 41; ++i)
        left[i] = right[i] = uint8_t(i + 1);

    struct Case {
        uint32_t offset; // both ranges start here (unaligned ones too)
        uint32_t length;
        int differAt; // -1: none, else one index (relative to offset)
        int differAlsoAt;
        uint32_t compare;
        uint32_t compareBack;
        bool equal;
    };
    // Results are indexes relative to the offset: compare gives the first differing byte,
    // compareBack the last, and both give the length if there is none. With offset 3 and
    // differences at 5 and 21, bytes 8 and 24 of the array change and the answers are 5 and 21.
    // Differences at 36 and 37 lie side by side near the end, where each direction must still pick
    // its own.
    Case const cases[] = {
        { 0, 0, -1, -1, 0, 0, true },  { 0, 40, -1, -1, 40, 40, true },  { 1, 39, -1, -1, 39, 39, true },
        { 0, 40, 0, -1, 0, 0, false }, { 0, 40, 39, -1, 39, 39, false }, { 3, 30, 5, 21, 5, 21, false },
        { 1, 9, 4, -1, 4, 4, false },  { 2, 5, 4, -1, 4, 4, false },     { 0, 40, 36, 37, 36, 37, false },
    };
    for (Case const& c : cases) {
        uint8_t changed[41];
        memcpy(changed, right, sizeof changed);
        // Flipping a bit always changes the byte, so each planted difference is a real one.
        if (c.differAt >= 0)
            changed[c.offset + c.differAt] ^= 0x80;
        if (c.differAlsoAt >= 0)
            changed[c.offset + c.differAlsoAt] ^= 0x01;
        EXPECT_EQ(Mem::compare(left + c.offset, changed + c.offset, c.length), c.compare)
            << c.offset << "/" << c.length;
        EXPECT_EQ(Mem::compareBack(left + c.offset, changed + c.offset, c.length), c.compareBack)
            << c.offset << "/" << c.length;
        EXPECT_EQ(Mem::equal(left + c.offset, changed + c.offset, c.length), c.equal) << c.offset << "/" << c.length;
    }
    // Lengths below 1 as signed numbers compare nothing.
    EXPECT_TRUE(Mem::equal(left, nullptr, 0x80000000u));
    // The length is negative as a signed number, so the null range is not read, and the answer is
    // the length itself, as for equal ranges.
    EXPECT_EQ(Mem::compare(left, nullptr, 0x80000000u), 0x80000000u);
}

TEST(MemProbeTest, ThisProcessorMovesEightBytesAtATime)
{
    uint8_t saved = mmxAvailable;
    // Cleared first, so that the 1 expected below can only come from the probe. The test needs a
    // processor with MMX, and it restores the switch for the tests that follow.
    mmxAvailable = 0;
    probeProcessor();
    EXPECT_EQ(mmxAvailable, 1);
    mmxAvailable = saved;
}

}
