// Reads arbitrary bytes as a ".fnt" file. What is accepted is drawn whole: every
// run lies inside the glyph cells it came from.
#include "platform/osfontfile/FontFile.h"

#include <cstdlib>

namespace {

struct BoundsCheck final : FontFile::RunSink {
    void run(int32_t left, int32_t y, int32_t right) override
    {
        if (left > right || left < first || y < 0 || uint32_t(y) >= height || right >= first + width)
            abort();
    }
    uint32_t height = 0;
    int32_t first = 0;
    int32_t width = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size > FontFile::maxFileSize)
        return 0;
    FontFile font;
    if (font.parse(data, uint32_t(size)) != FontError::none)
        return 0;
    for (uint32_t code = 0; code < FontFile::codes; ++code) {
        char const text = char(code);
        BoundsCheck check;
        check.height = font.height();
        check.first = font.bitmapLeft(uint8_t(code));
        check.width = int32_t(font.bitmapWidth(uint8_t(code)));
        font.drawRuns(0, 0, &text, 1, check);
    }
    return 0;
}
