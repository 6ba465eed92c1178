#include "platform/osgeometry/Point.h"

#include "platform/osgeometry/GeometryStream.h"

Point::Point()
    : x(0)
    , y(0)
{
}

Point::Point(int32_t x, int32_t y)
    : x(x)
    , y(y)
{
}

bool Point::create(InStrm& in, Point* out)
{
    uint32_t words[2];
    if (!GeometryStream::readWords(in, words, 2))
        return false;
    *out = Point(int32_t(words[0]), int32_t(words[1]));
    return true;
}

bool Point::write(OutStrm& out) const
{
    uint32_t const words[2] = { uint32_t(x), uint32_t(y) };
    return GeometryStream::writeWords(out, words, 2);
}

// Coordinates wrap like the 32-bit words they are.
void Point::add(Point other)
{
    x = int32_t(uint32_t(x) + uint32_t(other.x));
    y = int32_t(uint32_t(y) + uint32_t(other.y));
}

void Point::sub(Point other)
{
    x = int32_t(uint32_t(x) - uint32_t(other.x));
    y = int32_t(uint32_t(y) - uint32_t(other.y));
}

bool Point::equal(Point other) const
{
    return x == other.x && y == other.y;
}
