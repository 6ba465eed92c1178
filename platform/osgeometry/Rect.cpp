#include "platform/osgeometry/Rect.h"

#include "platform/osgeometry/GeometryStream.h"

namespace {

int32_t lesser(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

int32_t greater(int32_t a, int32_t b)
{
    return a > b ? a : b;
}

// The last coordinate of a run of length pixels from first; lengths wrap as 32-bit words.
int32_t lastOf(int32_t first, uint32_t length)
{
    return int32_t(uint32_t(first) + length - 1);
}

}

Rect::Rect()
    : left(0)
    , top(0)
    , right(-1)
    , bottom(-1)
{
}

Rect::Rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
    : left(left)
    , top(top)
    , right(right)
    , bottom(bottom)
{
}

Rect::Rect(Point position, Dim size)
    : left(position.x)
    , top(position.y)
    , right(lastOf(position.x, size.width))
    , bottom(lastOf(position.y, size.height))
{
}

Rect::Rect(Point corner, Point otherCorner)
    : left(lesser(corner.x, otherCorner.x))
    , top(lesser(corner.y, otherCorner.y))
    , right(greater(corner.x, otherCorner.x))
    , bottom(greater(corner.y, otherCorner.y))
{
}

bool Rect::create(InStrm& in, Rect* out)
{
    uint32_t words[4];
    if (!GeometryStream::readWords(in, words, 4))
        return false;
    *out = Rect(int32_t(words[0]), int32_t(words[1]), int32_t(words[2]), int32_t(words[3]));
    return true;
}

bool Rect::write(OutStrm& out) const
{
    uint32_t const words[4] = { uint32_t(left), uint32_t(top), uint32_t(right), uint32_t(bottom) };
    return GeometryStream::writeWords(out, words, 4);
}

Point Rect::pos() const
{
    return Point(left, top);
}

Dim Rect::size() const
{
    return Dim(uint32_t(right) - uint32_t(left) + 1, uint32_t(bottom) - uint32_t(top) + 1);
}

void Rect::size(Dim size)
{
    right = lastOf(left, size.width);
    bottom = lastOf(top, size.height);
}

void Rect::add(Point offset)
{
    Point a(left, top), b(right, bottom);
    a.add(offset);
    b.add(offset);
    *this = Rect(a.x, a.y, b.x, b.y);
}

void Rect::sub(Point offset)
{
    Point a(left, top), b(right, bottom);
    a.sub(offset);
    b.sub(offset);
    *this = Rect(a.x, a.y, b.x, b.y);
}

bool Rect::isEmpty() const
{
    return right < left || bottom < top;
}

bool Rect::contains(Point point) const
{
    return point.x >= left && point.x <= right && point.y >= top && point.y <= bottom;
}

bool Rect::intersects(Rect other) const
{
    return !intersect(other).isEmpty();
}

Rect Rect::intersect(Rect other) const
{
    return Rect(greater(left, other.left), greater(top, other.top), lesser(right, other.right),
                lesser(bottom, other.bottom));
}
