#include "hostkernel/devices/DriveReadAhead.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

using HostKernel::DriveReadAhead;

namespace {

constexpr size_t unitBytes = 128 * 1024;
constexpr size_t unitCount = 64;
constexpr size_t mediumBytes = unitCount * unitBytes;

// Bytes of a pattern; a read stops before the first failing 512-byte block (EIO).
class Medium {
public:
    explicit Medium(std::set<uint64_t> bad)
        : m_bytes(mediumBytes)
        , m_bad(std::move(bad))
    {
        for (size_t i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = uint8_t(i * 7 + i / 512);
    }

    size_t read(uint8_t* data, size_t length, uint64_t offset) const
    {
        size_t good = length;
        auto const bad = m_bad.lower_bound(offset / 512);
        if (bad != m_bad.end() && *bad * 512 < offset + length)
            good = *bad * 512 > offset ? size_t(*bad * 512 - offset) : 0;
        memcpy(data, m_bytes.data() + offset, good);
        if (good < length)
            errno = EIO;
        return good;
    }

private:
    std::vector<uint8_t> m_bytes;
    std::set<uint64_t> m_bad;
};

// Reads as the host drive does: from the read-ahead when it holds the unit, else
// from the medium; a complete read is told to the read-ahead.
struct Reading {
    Medium const& medium;
    DriveReadAhead ahead;
    std::vector<uint8_t> data;
    bool held = false;

    explicit Reading(Medium const& source)
        : medium(source)
        , ahead([&source](uint8_t* to, size_t length, uint64_t offset) { return source.read(to, length, offset); })
        , data(unitBytes)
    {
    }

    // The bytes read; fails the test when they or their count differ from a plain read.
    size_t read(uint64_t block, uint32_t blocks)
    {
        size_t const length = size_t(blocks) * 512;
        uint64_t const offset = block * 512;
        memset(data.data(), 0xEE, length);
        size_t const taken = ahead.take(offset, length, data.data());
        held = taken != DriveReadAhead::notHeld;
        size_t const done = held ? taken : medium.read(data.data(), length, offset);
        if (done == length)
            ahead.follow(offset, length, mediumBytes);
        std::vector<uint8_t> plain(length);
        EXPECT_EQ(done, medium.read(plain.data(), length, offset)) << block << "+" << blocks;
        EXPECT_EQ(memcmp(data.data(), plain.data(), done), 0) << block << "+" << blocks;
        return done;
    }
};

}

// A unit with a failing block gives what a read of it alone gives; the caller's
// narrowing reads around that block go to the medium, and the units after it still
// come from what was read ahead before the failure.
TEST(DriveReadAheadTest, AFailingUnitReadsAsAloneAndTheUnitsAfterItStayReadAhead)
{
    uint64_t const bad = 10 * 256 + 3;
    Medium const medium({ bad, 40 * 256 + 255 });
    Reading reading(medium);
    for (uint64_t unit = 0; unit < 10; ++unit)
        EXPECT_EQ(reading.read(unit * 256, 256), unitBytes);
    EXPECT_TRUE(reading.held);

    EXPECT_EQ(reading.read(10 * 256, 256), 3 * 512u);
    EXPECT_TRUE(reading.held);
    struct Piece {
        uint32_t first, count;
        size_t got;
    };
    // The halves, then ever smaller pieces, then growing ones that reach the next unit.
    Piece const pieces[] = { { 0, 128, 3 * 512 }, { 0, 8, 3 * 512 }, { 3, 1, 0 },       { 4, 4, 2048 },
                             { 8, 8, 4096 },      { 16, 16, 8192 },  { 32, 32, 16384 }, { 64, 64, 32768 },
                             { 128, 128, 65536 }, { 224, 64, 32768 } };
    for (Piece const& piece : pieces) {
        EXPECT_EQ(reading.read(10 * 256 + piece.first, piece.count), piece.got) << piece.first;
        EXPECT_FALSE(reading.held) << piece.first;
    }

    for (uint64_t unit = 11; unit < unitCount; ++unit) {
        EXPECT_EQ(reading.read(unit * 256, 256), unit == 40 ? 255 * 512u : unitBytes) << unit;
        EXPECT_TRUE(reading.held) << unit;
    }
}

// Reads elsewhere, of another length, and drop() leave nothing read ahead: the next
// reads go to the medium and see what it holds then.
TEST(DriveReadAheadTest, AnotherPatternOrADropLeavesNothingReadAhead)
{
    Medium const medium({});
    Reading reading(medium);
    for (uint64_t unit = 0; unit < 4; ++unit)
        reading.read(unit * 256, 256);
    EXPECT_TRUE(reading.held);
    reading.read(40 * 256, 128); // elsewhere, without a failure before it
    EXPECT_FALSE(reading.held);
    reading.read(4 * 256, 256);
    EXPECT_FALSE(reading.held);

    reading.read(5 * 256, 256);
    reading.read(6 * 256, 256);
    EXPECT_TRUE(reading.held);
    reading.ahead.drop();
    reading.read(7 * 256, 256);
    EXPECT_FALSE(reading.held);
}
