/*
 * Draws on a 40 x 30 screen whose driver keeps its pixels in a canvas, and compares that canvas
 * with small hand-drawn pictures or with a plain second calculation of each pixel. Drawing
 * coordinates are relative to the graphic's origin, while clip regions and the canvas use screen
 * coordinates, so expected values are shifted before comparing. The canvas is wiped between shapes
 * where earlier pixels of the same colour would count as drawn. Random rounds use fixed seeds and
 * let corners and line ends fall outside the screen to exercise clipping.
 */
#include "gfxserver/server/DriverStack.h"
#include "gfxserver/server/SharedBitmap.h"
#include "gfxserver/server/tests/support/FakeSharedMemory.h"
#include "gfxserver/server/tests/support/RecordingDriver.h"

#include <gtest/gtest.h>

#include <random>

namespace {

class DeviceGraphicTest : public testing::Test {
protected:
    void SetUp() override
    {
        display.setPlugin(driver);
        ASSERT_TRUE(display.switchMode(0));
        graphic = Ref<DeviceGraphic>(new DeviceGraphic(display.top(), display.screenImage()));
        // Both ends are inclusive, so this is the whole screen.
        graphic->setClipRegion(Region::create(Rect(0, 0, 39, 29)));
    }

    // The pixels of the given colour, as text rows of '#' and '.'.
    std::vector<std::string> rows(uint32_t colour, int32_t width, int32_t height)
    {
        std::vector<std::string> picture;
        for (int32_t y = 0; y < height; ++y) {
            std::string row;
            for (int32_t x = 0; x < width; ++x)
                row += driver->at(x, y) == colour ? '#' : '.';
            picture.push_back(row);
        }
        return picture;
    }

    RecordingDriver* driver = new RecordingDriver({ { 40, 30, 32, false } });
    DriverStack display { IdTable::create(true), Ref<IniFile>() };
    Ref<DeviceGraphic> graphic;
};

// Even-odd test of a pixel centre against a polygon, exact: a centre on a left
// edge counts as inside, on a right edge as outside.
bool centreInside(std::vector<Point> const& polygon, int32_t x, int32_t y)
{
    // Doubled coordinates keep the centre (2x + 1, 2y + 1) integral.
    int64_t const cx = 2 * int64_t(x) + 1, cy = 2 * int64_t(y) + 1;
    bool inside = false;
    for (size_t i = 0; i < polygon.size(); ++i) {
        Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        // With each edge running downwards, one sign of the cross product means the same side for
        // all of them.
        if (a.y > b.y)
            std::swap(a, b);
        int64_t const ay = 2 * int64_t(a.y), by = 2 * int64_t(b.y);
        // Centres have odd coordinates and corners even ones, so no centre is level with a corner,
        // and none is counted twice where two edges meet.
        if (ay == by || cy < ay || cy >= by)
            continue;
        // The centre is right of or on the edge: cx >= crossing, by cross product.
        int64_t const ax = 2 * int64_t(a.x), bx = 2 * int64_t(b.x);
        // For the edge (8, 0)-(0, 8), pixel (6, 1) gives (13 - 16) * 16 + 16 * 3 = 0 and toggles.
        // In a triangle whose left edge is x = 0 that edge toggles too, so the pixel is outside.
        // Pixel (5, 1) gives -32 for the slanted edge, toggles only once and is inside.
        if ((cx - ax) * (by - ay) - (bx - ax) * (cy - ay) >= 0)
            inside = !inside;
    }
    return inside;
}

}

TEST_F(DeviceGraphicTest, PolygonsCoverThePixelsWhoseCentresLieInside)
{
    // The slanted edge runs through the centre of (7, 0), where 7.5 + 0.5 = 8. A centre on a right
    // edge is outside, so the first row has seven pixels, not eight.
    std::vector<Point> const triangle = { Point(0, 0), Point(8, 0), Point(0, 8) };
    graphic->fillPolygon(triangle.data(), 3, 7);
    EXPECT_EQ(rows(7, 9, 9),
              (std::vector<std::string> { "#######..", "######...", "#####....", "####.....", "###......", "##.......",
                                          "#........", ".........", "........." }));

    // Corners at the ends of the coordinate range, moved by the origin: the edge is x + y = 9.
    std::fill(driver->canvas.begin(), driver->canvas.end(), 0);
    graphic->setOrigin(Point(5, 5));
    std::vector<Point> const huge = { Point(INT32_MIN, INT32_MIN), Point(INT32_MAX, INT32_MIN),
                                      Point(INT32_MIN, INT32_MAX) };
    // INT32_MAX + 5 does not fit in 32 bits, so moving the corners needs wider sums.
    graphic->fillPolygon(huge.data(), 3, 7);
    // A centre is inside when (x + 0.5) + (y + 0.5) is below 9, which leaves x + y < 8.
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            ASSERT_EQ(driver->at(x, y) == 7, x + y < 8) << x << "," << y;

    std::mt19937 random(33);
    for (int round = 0; round < 200; ++round) {
        std::fill(driver->canvas.begin(), driver->canvas.end(), 0);
        std::vector<Point> polygon;
        // Three to eight corners in random order, so edges often cross and the even-odd rule
        // matters.
        int const corners = 3 + int(random() % 6);
        for (int i = 0; i < corners; ++i)
            polygon.push_back(Point(int32_t(random() % 50) - 5, int32_t(random() % 40) - 5));
        graphic->setOrigin(Point(int32_t(random() % 5) - 2, int32_t(random() % 5) - 2));
        graphic->fillPolygon(polygon.data(), uint32_t(polygon.size()), 9);
        // fillPolygon was given corners relative to the origin; centreInside needs them on the
        // screen.
        for (Point& corner : polygon)
            corner.add(graphic->origin());
        for (int32_t y = 0; y < 30; ++y) {
            for (int32_t x = 0; x < 40; ++x)
                ASSERT_EQ(driver->at(x, y) == 9, centreInside(polygon, x, y)) << round << " at " << x << "," << y;
        }
    }
}

TEST_F(DeviceGraphicTest, LinesIncludeBothEndsAndLongLinesStayCheap)
{
    // The exact offsets in y are 0, 0.5, 1, 1.5 and 2. Halves round up to 1 and 2, so the line
    // steps down at x = 3 and x = 5.
    graphic->line(Point(2, 2), Point(6, 4), 5);
    EXPECT_EQ(rows(5, 8, 6),
              (std::vector<std::string> { "........", "........", "..#.....", "...##...", ".....##.", "........" }));
    std::fill(driver->canvas.begin(), driver->canvas.end(), 0);
    // A line of length zero still draws its one pixel.
    graphic->line(Point(3, 1), Point(3, 1), 5);
    EXPECT_EQ(driver->at(3, 1), 5u);
    // A line across the whole coordinate range only walks the screen.
    graphic->line(Point(INT32_MIN, 10), Point(INT32_MAX, 10), 6);
    // No pixel of this diagonal is checked; it has to finish without walking some four billion
    // steps.
    graphic->line(Point(INT32_MIN, INT32_MIN), Point(INT32_MAX, INT32_MAX), 6);
    EXPECT_EQ(driver->at(0, 10), 6u);
    EXPECT_EQ(driver->at(39, 10), 6u);
}

TEST_F(DeviceGraphicTest, LinesFollowTheRoundingRuleAcrossTheScreensEdges)
{
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::fill(driver->canvas.begin(), driver->canvas.end(), 0);
        // Ends lie from -40 to 79 across and -30 to 59 down, so a line can cross any edge of the
        // screen or miss it altogether.
        Point const a(int32_t(random() % 120) - 40, int32_t(random() % 90) - 30);
        Point const b(int32_t(random() % 120) - 40, int32_t(random() % 90) - 30);
        graphic->line(a, b, 3);
        // Each step along the longer axis: the other coordinate rounded half away from the start.
        std::vector<uint32_t> expected(driver->canvas.size(), 0);
        int64_t const dx = std::abs(int64_t(b.x) - a.x), dy = std::abs(int64_t(b.y) - a.y);
        int64_t const length = std::max(dx, dy), across = std::min(dx, dy);
        for (int64_t n = 0; n <= length; ++n) {
            // Integer form of n * across / length, rounded with halves going up: across 2, length
            // 4 and n = 1 give (4 + 4) / 8 = 1. A single point has length 0 and must not divide.
            int64_t const offset = length ? (2 * n * across + length) / (2 * length) : 0;
            // With equal lengths x is taken as the longer axis; on a diagonal either choice gives
            // the same pixels.
            int64_t const along = n * (dx >= dy ? (b.x >= a.x ? 1 : -1) : (b.y >= a.y ? 1 : -1));
            int64_t const side = offset * (dx >= dy ? (b.y >= a.y ? 1 : -1) : (b.x >= a.x ? 1 : -1));
            int64_t const x = a.x + (dx >= dy ? along : side), y = a.y + (dx >= dy ? side : along);
            // Steps are counted from the real start, even off the screen. Restarting the count at
            // the screen's edge could round some pixels differently.
            if (x >= 0 && y >= 0 && x < 40 && y < 30)
                expected[size_t(y) * 40 + size_t(x)] = 3;
        }
        // Comparing the whole canvas also catches pixels drawn beside the line.
        ASSERT_EQ(driver->canvas, expected) << round << ": (" << a.x << "," << a.y << ")-(" << b.x << "," << b.y << ")";
    }
}

TEST_F(DeviceGraphicTest, DrawingKeepsToTheClipAndTheClientsClip)
{
    graphic->setOrigin(Point(10, 5));
    graphic->setClipRegion(Region::create(Rect(10, 5, 19, 14)));
    // Reaches from (5, 0) to (40, 35) on the screen, beyond the clip on each side, so the clip
    // alone decides what changes.
    graphic->fillRect(Rect(-5, -5, 30, 30), 1);
    EXPECT_EQ(driver->at(10, 5), 1u);
    EXPECT_EQ(driver->at(19, 14), 1u);
    EXPECT_EQ(driver->at(20, 14), 0u);
    EXPECT_EQ(driver->at(9, 5), 0u);
    graphic->setClientClip(Region::create(Rect(12, 7, 13, 8)));
    graphic->fillRect(Rect(-5, -5, 30, 30), 2);
    // Falls on (10, 5), outside the client's clip, so that pixel keeps 1.
    graphic->setPixel(0, 0, 2);
    EXPECT_EQ(driver->at(10, 5), 1u);
    EXPECT_EQ(driver->at(12, 7), 2u);
    EXPECT_EQ(driver->at(13, 8), 2u);
    EXPECT_EQ(driver->at(14, 8), 1u);
    // Reads are not clipped, but stay on the screen.
    EXPECT_EQ(graphic->getPixel(2, 2), 2u);
    // Column 110 is off the screen and reads as 0.
    EXPECT_EQ(graphic->getPixel(100, 0), 0u);
    // An empty client clip means no restriction, not that nothing may be drawn: the invert below
    // reaches (10, 5) and turns 1 into 1 ^ 0xFF = 0xFE.
    graphic->setClientClip(Region::create());
    graphic->invertRect(Rect(0, 0, 0, 0), 0xFF);
    EXPECT_EQ(driver->at(10, 5), 0xFEu);
}

TEST_F(DeviceGraphicTest, FramesRoundedRectanglesAndPatterns)
{
    graphic->frameRect(Rect(1, 1, 4, 3), 3);
    EXPECT_EQ(rows(3, 6, 5), (std::vector<std::string> { "......", ".####.", ".#..#.", ".####.", "......" }));
    std::fill(driver->canvas.begin(), driver->canvas.end(), 0);
    // Corners of 4 x 4 leave out just one pixel each.
    graphic->fillRoundRect(Rect(0, 0, 7, 5), Dim(4, 4), 4);
    EXPECT_EQ(rows(4, 8, 6),
              (std::vector<std::string> { ".######.", "########", "########", "########", "########", ".######." }));
    std::fill(driver->canvas.begin(), driver->canvas.end(), 0);
    graphic->frameRoundRect(Rect(0, 0, 9, 7), Dim(8, 8), 4);
    EXPECT_EQ(rows(4, 10, 8),
              (std::vector<std::string> { "..######..", ".#......#.", "#........#", "#........#", "#........#",
                                          "#........#", ".#......#.", "..######.." }));
    // Shapes far larger than the screen are drawn where they meet it.
    std::fill(driver->canvas.begin(), driver->canvas.end(), 0);
    graphic->fillRoundRect(Rect(0, 0, 200000, 200000), Dim(8, 8), 4);
    // The same 8 x 8 corner as in the frame above: the first rows start at columns 2, 1 and 0.
    EXPECT_EQ(rows(4, 3, 3), (std::vector<std::string> { "..#", ".##", "###" }));
    std::fill(driver->canvas.begin(), driver->canvas.end(), 0);
    // Rows 0 to 3 in the first word, a checkerboard of single pixels.
    graphic->setOrigin(Point(1, 0));
    // The origin puts this on columns 1 to 4; row 0 colours 1 and 3, row 1 colours 2 and 4.
    graphic->patternFill(Rect(0, 0, 3, 1), 0x55AA55AA, 0x55AA55AA, 8);
    EXPECT_EQ(rows(8, 6, 2), (std::vector<std::string> { ".#.#..", "..#.#." }));
    graphic->screenClearPatternFill(Rect(0, 0, 3, 1), 0x55AA55AA, 0x55AA55AA, 9);
    EXPECT_EQ(rows(9, 6, 2), (std::vector<std::string> { ".#.#..", "..#.#." }));
}

TEST_F(DeviceGraphicTest, ImagesAreScaledMaskedAndCombined)
{
    Ref<Image> image = Image::create();
    image->setFormat(display.screenImage()->formatBlock());
    // Four bytes per pixel give 8 per line. The mask has one bit per pixel, so a single byte holds
    // its line.
    Ref<SharedBitmap> pixels = SharedBitmap::create(Dim(2, 2), 0, 8);
    Ref<SharedBitmap> mask = SharedBitmap::create(Dim(2, 2), 0, 1);
    image->setPixelPlane(pixels);
    image->setMaskPlane(mask);
    auto* const values = reinterpret_cast<uint32_t*>(pixels->pixels());
    values[0] = 0x10, values[1] = 0x20, values[2] = 0x30, values[3] = 0x40;
    mask->pixels()[1] = 0x40; // hides (1, 1)
    // Two pixels stretch to four each way, so each source pixel fills a 2 x 2 block: (1, 0) covers
    // (4, 2)-(5, 3), and the hidden (1, 1) leaves (4, 4)-(5, 5) alone.
    graphic->drawImage(image, Rect(0, 0, 1, 1), Rect(2, 2, 5, 5));
    EXPECT_EQ(driver->at(2, 2), 0x10u);
    EXPECT_EQ(driver->at(5, 3), 0x20u);
    EXPECT_EQ(driver->at(3, 4), 0x30u);
    EXPECT_EQ(driver->at(4, 4), 0u);
    EXPECT_EQ(driver->at(6, 2), 0u);
    // 0x20 is the value left out, so (11, 0) stays 0.
    graphic->drawImageKeyed(image, Rect(0, 0, 1, 1), Rect(10, 0, 11, 1), 0x20, 0);
    EXPECT_EQ(driver->at(10, 0), 0x10u);
    EXPECT_EQ(driver->at(11, 0), 0u);
    // Works on what the keyed draw left: 0x10 over 0x10 gives 0, and 0x20 over 0 gives 0x20.
    graphic->drawImageCombined(image, Rect(0, 0, 1, 1), Rect(10, 0, 11, 1), 1);
    EXPECT_EQ(driver->at(10, 0), 0u);
    EXPECT_EQ(driver->at(11, 0), 0x20u);
}

TEST_F(DeviceGraphicTest, CopiesMoveOverlappingPixelsIntact)
{
    // x stays below 100, so each value is unique and tells where a pixel came from.
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            driver->at(x, y) = uint32_t(y * 100 + x);
    std::vector<uint32_t> const before = driver->canvas;
    Ref<Region> source = Region::unite(Region::create(Rect(5, 5, 14, 9)), Region::create(Rect(8, 10, 20, 14)));
    // The bounding box's corner (5, 5) lands on (8, 7), a shift of (3, 2). Source and target
    // overlap, so copying in the wrong order would read pixels already overwritten.
    graphic->copyRegion(source, Point(8, 7));
    for (int32_t y = 0; y < 30; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
            bool const moved = source->contains(Point(x - 3, y - 2));
            uint32_t const expected = moved ? before[size_t(y - 2) * 40 + size_t(x - 3)]
                                            : before[size_t(y) * 40 + size_t(x)];
            ASSERT_EQ(driver->at(x, y), expected) << x << "," << y;
        }
    }
    driver->canvas = before;
    // This time the block moves up and left, by 3 and 4, so the overlap calls for the opposite
    // order. Two opposite corners are checked.
    graphic->copyRect(Rect(10, 10, 19, 19), Point(7, 6));
    EXPECT_EQ(driver->at(7, 6), before[10 * 40 + 10]);
    EXPECT_EQ(driver->at(16, 15), before[19 * 40 + 19]);
}
