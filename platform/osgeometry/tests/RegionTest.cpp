/*
 * Checks Region's set operations, moves, queries and stream form, mainly by comparing them with
 * plain pixel sets kept in a bitset. The fixture builds random unions of rectangles together with
 * their pixel sets; the randomized test then unites, intersects, subtracts and moves both and
 * compares the pixels, while expectCanonical() looks at the rectangle list itself. Other tests use
 * fixed rectangles for edges, empty inputs, the limits of 32-bit coordinates and malformed
 * streams. Rectangle edges are inclusive throughout, so Rect(0, 0, 9, 9) covers 100 pixels.
 */
#include "platform/osgeometry/Region.h"

#include "platform/osgeometry/tests/support/MemoryStreams.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Pixel sets on a small board, the brute-force model every region operation must match.
constexpr int boardMin = -48;
// Random rectangles cover 0 to 62 (39 + 23) and moves range from -40 to 39, so coordinates run
// from -40 to 101, inside the board's -48 to 111. Widening either range needs a larger board.
constexpr int boardSize = 160;
using Bitmap = std::bitset<boardSize * boardSize>;

bool onBoard(int x, int y)
{
    return x >= boardMin && x < boardMin + boardSize && y >= boardMin && y < boardMin + boardSize;
}

size_t bit(int x, int y)
{
    // Row by row from the corner: (-48, -48) is bit 0 and (0, 0) is 48 * 160 + 48 = 7728. The
    // point must be on the board, or it could land on another row's bit.
    return size_t(y - boardMin) * boardSize + size_t(x - boardMin);
}

Bitmap pixelsOf(Region const& region)
{
    Bitmap pixels;
    for (uint32_t i = 0; i < region.rectCount(); ++i) {
        Rect const r = region.rect(i);
        for (int y = r.top; y <= r.bottom; ++y)
            for (int x = r.left; x <= r.right; ++x) {
                EXPECT_TRUE(onBoard(x, y));
                pixels.set(bit(x, y));
            }
    }
    return pixels;
}

Bitmap pixelsOf(Rect r)
{
    Bitmap pixels;
    for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x)
            pixels.set(bit(x, y));
    return pixels;
}

Bitmap moved(Bitmap const& pixels, int dx, int dy)
{
    Bitmap out;
    for (int y = boardMin; y < boardMin + boardSize; ++y)
        for (int x = boardMin; x < boardMin + boardSize; ++x)
            if (pixels.test(bit(x, y)) && onBoard(x + dx, y + dy))
                out.set(bit(x + dx, y + dy));
    return out;
}

// Checks the banded form directly: bands in order, spans apart, touching bands differ.
void expectCanonical(Region const& region)
{
    for (uint32_t i = 1; i < region.rectCount(); ++i) {
        Rect const a = region.rect(i - 1), b = region.rect(i);
        if (a.top == b.top) {
            EXPECT_EQ(a.bottom, b.bottom);
            // At least one free column must separate the spans of a band: 0..3 and 5..6 pass,
            // while 0..3 and 4..6 should have been merged.
            EXPECT_LT(a.right + 1, b.left);
        } else {
            EXPECT_GT(b.top, a.bottom);
        }
    }
}

class RegionTest : public ::testing::Test {
protected:
    // Runs before each test, and gtest builds a new fixture for each, so every test starts with
    // the same random sequence.
    void SetUp() override { FakeKernel::start(); }

    // A union of up to six random rectangles inside the middle of the board.
    Ref<Region> randomRegion(Bitmap* pixels)
    {
        Ref<Region> region = Region::create();
        pixels->reset();
        // 0 to 6 rectangles: with 0 both the region and the pixel set stay empty, which brings
        // empty operands into the random tests.
        int const count = int(m_random() % 7);
        for (int i = 0; i < count; ++i) {
            int const left = int(m_random() % 40), top = int(m_random() % 40);
            Rect const r(left, top, left + int(m_random() % 24), top + int(m_random() % 24));
            region = Region::unite(region, Region::create(r));
            *pixels |= pixelsOf(r);
        }
        return region;
    }

    std::mt19937 m_random { 20261214 };
};

}

TEST_F(RegionTest, OperationsMatchThePixelModelOverRandomRectangles)
{
    for (int round = 0; round < 600; ++round) {
        Bitmap a, b;
        Ref<Region> const ra = randomRegion(&a);
        Ref<Region> const rb = randomRegion(&b);
        struct Case {
            char const* name;
            Ref<Region> region;
            Bitmap expected;
        };
        Case const cases[] = {
            { "unite", Region::unite(ra, rb), a | b },
            { "intersect", Region::intersect(ra, rb), a & b },
            { "subtract", Region::subtract(ra, rb), a & ~b },
            { "subtract back", Region::subtract(rb, ra), b & ~a },
        };
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in round " + std::to_string(round));
            ASSERT_TRUE(c.region);
            EXPECT_EQ(pixelsOf(*c.region), c.expected);
            expectCanonical(*c.region);
            EXPECT_EQ(c.region->isEmpty(), c.expected.none());
        }
        EXPECT_EQ(ra->intersects(rb), (a & b).any());
        int const dx = int(m_random() % 80) - 40, dy = int(m_random() % 80) - 40;
        Ref<Region> const shifted = Region::create(ra, Point(dx, dy));
        EXPECT_EQ(pixelsOf(*shifted), moved(a, dx, dy));
        expectCanonical(*shifted);
    }
}

TEST_F(RegionTest, EqualSetsHaveEqualRectanglesWhateverTheirMaking)
{
    // Two halves side by side and one above the other both make one rectangle.
    Ref<Region> const whole = Region::create(Rect(0, 0, 9, 9));
    Ref<Region> const sideBySide = Region::unite(Region::create(Rect(0, 0, 4, 9)), Region::create(Rect(5, 0, 9, 9)));
    Ref<Region> const stacked = Region::unite(Region::create(Rect(0, 5, 9, 9)), Region::create(Rect(0, 0, 9, 4)));
    EXPECT_TRUE(whole->equal(sideBySide));
    EXPECT_TRUE(whole->equal(stacked));
    EXPECT_EQ(stacked->rectCount(), 1u);
    // A hole cut out and put back leaves the rectangle as it was.
    Ref<Region> const holed = Region::subtract(whole, Region::create(Rect(3, 3, 6, 6)));
    // Rows 0 to 2 and 7 to 9 are full bands; rows 3 to 6 split into columns 0 to 2 and 7 to 9,
    // four rectangles in all.
    EXPECT_EQ(holed->rectCount(), 4u);
    EXPECT_TRUE(Region::unite(holed, Region::create(Rect(3, 3, 6, 6)))->equal(whole));
}

TEST_F(RegionTest, BoundsContainsAndEmptyInputs)
{
    Ref<Region> const region = Region::unite(Region::create(Rect(5, 2, 8, 3)), Region::create(Rect(-4, 10, 0, 12)));
    Rect box;
    region->bounds(&box);
    EXPECT_EQ(box.left, -4);
    EXPECT_EQ(box.top, 2);
    EXPECT_EQ(box.right, 8);
    EXPECT_EQ(box.bottom, 12);
    EXPECT_TRUE(region->contains(Point(-4, 12)));
    // Inside the bounding box but one column left of the first rectangle, so testing the box alone
    // would fail here.
    EXPECT_FALSE(region->contains(Point(4, 2)));
    Region::create()->bounds(&box);
    EXPECT_TRUE(box.isEmpty());
    EXPECT_TRUE(Region::create(Rect(3, 3, 2, 3))->isEmpty());
    // An empty reference counts as the empty set in both operations.
    EXPECT_TRUE(Region::unite(region, Ref<Region>())->equal(region));
    EXPECT_TRUE(Region::intersect(Ref<Region>(), region)->isEmpty());
}

TEST_F(RegionTest, MovingPastTheCoordinateRangeDropsWhatFallsOff)
{
    Ref<Region> const region = Region::create(Rect(0, 0, 9, 9));
    // Columns 0 to 4 land on 0x7FFFFFFB to 0x7FFFFFFF; columns 5 to 9 would overflow and are cut
    // off.
    Ref<Region> const right = Region::create(region, Point(0x7FFFFFFB, 0));
    ASSERT_EQ(right->rectCount(), 1u);
    EXPECT_EQ(right->rect(0).left, 0x7FFFFFFB);
    EXPECT_EQ(right->rect(0).right, 0x7FFFFFFF);
    EXPECT_TRUE(Region::create(region, Point(0, int32_t(0x80000000)))->rect(0).top == int32_t(0x80000000));
    // Even column -1 would fall below the smallest coordinate, so nothing is left.
    EXPECT_TRUE(Region::create(Region::create(Rect(-5, 0, -1, 0)), Point(int32_t(0x80000000), 0))->isEmpty());
}

TEST_F(RegionTest, TheStreamFormRoundTrips)
{
    for (int round = 0; round < 200; ++round) {
        Bitmap pixels;
        Ref<Region> const region = randomRegion(&pixels);
        MemoryOut out;
        ASSERT_TRUE(region->write(out));
        ASSERT_EQ(out.bytes.size(), 4 + 16 * size_t(region->rectCount()));
        // MemoryIn gives at most 5 bytes a call, so reading one 16-byte rectangle takes several
        // reads.
        MemoryIn in(out.bytes);
        Ref<Region> const back = Region::create(in);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->equal(region));
        EXPECT_EQ(in.position, out.bytes.size());
    }
}

TEST_F(RegionTest, TheStreamReaderRefusesWhatBreaksTheBandedForm)
{
    // Edges go left, top, right, bottom, and each inner vector must hold four of them. The count
    // is passed separately so that a case can claim more rectangles than it supplies.
    auto form = [](std::vector<std::vector<int32_t>> const& rects, uint32_t count) {
        std::string bytes(reinterpret_cast<char const*>(&count), 4);
        for (auto const& r : rects)
            bytes.append(reinterpret_cast<char const*>(r.data()), 16);
        return bytes;
    };
    struct Case {
        char const* name;
        std::string bytes;
        bool accepted;
    };
    // In the touching band cases rows 0 to 1 meet row 2: with the same span 0..3 they would be one
    // rectangle and are refused, while 0..3 above 0..4 cannot be merged and is accepted.
    Case const cases[] = {
        { "empty", form({}, 0), true },
        { "two bands", form({ { 0, 0, 3, 1 }, { 5, 0, 6, 1 }, { 0, 4, 3, 4 } }, 3), true },
        { "count past the data", form({ { 0, 0, 3, 1 } }, 2), false },
        { "huge count", form({}, 0xFFFFFFFF), false },
        { "truncated count", std::string(3, '\0'), false },
        { "right before left", form({ { 4, 0, 3, 1 } }, 1), false },
        { "bottom before top", form({ { 0, 2, 3, 1 } }, 1), false },
        { "touching spans", form({ { 0, 0, 3, 1 }, { 4, 0, 6, 1 } }, 2), false },
        { "spans out of order", form({ { 5, 0, 6, 1 }, { 0, 0, 3, 1 } }, 2), false },
        { "band bottoms differ", form({ { 0, 0, 3, 1 }, { 5, 0, 6, 2 } }, 2), false },
        { "bands overlap", form({ { 0, 0, 3, 1 }, { 0, 1, 3, 2 } }, 2), false },
        { "bands out of order", form({ { 0, 4, 3, 4 }, { 0, 0, 3, 1 } }, 2), false },
        { "touching equal bands", form({ { 0, 0, 3, 1 }, { 0, 2, 3, 2 } }, 2), false },
        { "touching different bands", form({ { 0, 0, 3, 1 }, { 0, 2, 4, 2 } }, 2), true },
        { "extreme coordinates", form({ { int32_t(0x80000000), 0, 0x7FFFFFFF, 0x7FFFFFFF } }, 1), true },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryIn in(c.bytes);
        EXPECT_EQ(bool(Region::create(in)), c.accepted);
    }
}
