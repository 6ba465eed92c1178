// Reads arbitrary bytes as a GIF file and decodes every frame. What is accepted
// keeps to the screen it declared; pixels are opaque or fully transparent.
#include "platform/osgiffile/GifReader.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static GifReader reader;
    if (size > 0xFFFFFFFFu || reader.parse(data, uint32_t(size)) != GifError::none)
        return 0;
    std::vector<uint32_t> canvas(reader.width() * reader.height()), scratch(canvas.size());
    GifError status;
    while ((status = reader.nextFrame(canvas.data(), scratch.data())) == GifError::none)
        for (uint32_t pixel : canvas)
            if ((pixel >> 24) != 0 && (pixel >> 24) != 0xFF)
                abort();
    if (reader.nextFrame(canvas.data(), scratch.data()) != status)
        abort();
    return 0;
}
