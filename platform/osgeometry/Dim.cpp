#include "platform/osgeometry/Dim.h"

#include "platform/osgeometry/GeometryStream.h"

Dim::Dim()
    : width(0)
    , height(0)
{
}

Dim::Dim(uint32_t width, uint32_t height)
    : width(width)
    , height(height)
{
}

bool Dim::create(InStrm& in, Dim* out)
{
    uint32_t words[2];
    if (!GeometryStream::readWords(in, words, 2))
        return false;
    *out = Dim(words[0], words[1]);
    return true;
}

bool Dim::write(OutStrm& out) const
{
    uint32_t const words[2] = { width, height };
    return GeometryStream::writeWords(out, words, 2);
}

bool Dim::equal(Dim other) const
{
    return width == other.width && height == other.height;
}
