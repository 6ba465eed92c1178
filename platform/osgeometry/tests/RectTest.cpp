#include "platform/osgeometry/Rect.h"

#include "platform/osgeometry/tests/support/MemoryStreams.h"

#include <gtest/gtest.h>

#include <string>

TEST(RectTest, CornersSizesAndMoves)
{
    Rect const fromCorners(Point(9, 2), Point(3, 7));
    EXPECT_EQ(fromCorners.left, 3);
    EXPECT_EQ(fromCorners.top, 2);
    EXPECT_EQ(fromCorners.right, 9);
    EXPECT_EQ(fromCorners.bottom, 7);
    Rect r(Point(10, 20), Dim(5, 3));
    EXPECT_EQ(r.right, 14);
    EXPECT_EQ(r.bottom, 22);
    EXPECT_TRUE(r.size().equal(Dim(5, 3)));
    EXPECT_TRUE(r.pos().equal(Point(10, 20)));
    r.size(Dim(1, 1));
    EXPECT_EQ(r.right, 10);
    EXPECT_EQ(r.bottom, 20);
    r.add(Point(-10, 5));
    EXPECT_TRUE(r.pos().equal(Point(0, 25)));
    r.sub(Point(0, 25));
    EXPECT_TRUE(r.pos().equal(Point(0, 0)));
}

TEST(RectTest, ContainsAndIntersectsCountTheEdges)
{
    Rect const r(0, 0, 9, 4);
    EXPECT_TRUE(r.contains(Point(9, 4)));
    EXPECT_FALSE(r.contains(Point(10, 4)));
    EXPECT_TRUE(r.intersects(Rect(9, 4, 20, 20)));
    EXPECT_FALSE(r.intersects(Rect(10, 0, 20, 4)));
    EXPECT_FALSE(r.intersects(Rect(5, 2, 4, 2)));
    Rect const common = r.intersect(Rect(5, -3, 12, 2));
    EXPECT_EQ(common.left, 5);
    EXPECT_EQ(common.top, 0);
    EXPECT_EQ(common.right, 9);
    EXPECT_EQ(common.bottom, 2);
}

TEST(RectTest, StreamFormsAreLittleEndianWordsAndRefuseShortInput)
{
    MemoryOut out;
    ASSERT_TRUE(Point(-2, 3).write(out));
    ASSERT_TRUE(Rect(1, 2, 3, 4).write(out));
    ASSERT_TRUE(Dim(0xFFFFFFFF, 7).write(out));
    ASSERT_EQ(out.bytes.size(), 32u);
    EXPECT_EQ(out.bytes.substr(0, 8), std::string("\xFE\xFF\xFF\xFF\x03\x00\x00\x00", 8));
    MemoryIn bytes(out.bytes);
    Point p;
    Rect r;
    Dim d;
    ASSERT_TRUE(Point::create(bytes, &p));
    ASSERT_TRUE(Rect::create(bytes, &r));
    ASSERT_TRUE(Dim::create(bytes, &d));
    EXPECT_TRUE(p.equal(Point(-2, 3)));
    EXPECT_EQ(r.left + r.top + r.right + r.bottom, 10);
    EXPECT_TRUE(d.equal(Dim(Dim::unbounded, 7)));
    MemoryIn shortDim(out.bytes.substr(24, 7));
    EXPECT_FALSE(Dim::create(shortDim, &d));
}
