// Reads arbitrary text as an X bitmap font and makes a ".fnt" font of what is
// accepted: the result is a valid font that keeps every Latin-1 advance.
#include "tools/fontconv/BdfFont.h"
#include "tools/fontconv/FntBuilder.h"

#include "platform/osfontfile/FontFile.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    BdfFont font;
    std::string error;
    if (!font.parse(std::string(reinterpret_cast<char const*>(data), size), error))
        return 0;
    std::string bytes;
    if (!FntBuilder::build(font, bytes, error))
        return 0;
    FontFile file;
    if (file.parse(reinterpret_cast<uint8_t const*>(bytes.data()), uint32_t(bytes.size())) != FontError::none)
        abort();
    for (auto const& [code, glyph] : font.glyphs())
        if (code < 256 && code != 0x80 && file.advance(uint8_t(code)) != uint32_t(glyph.advance))
            abort();
    return 0;
}
