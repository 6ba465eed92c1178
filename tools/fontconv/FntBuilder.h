#pragma once

// Makes the system's ".fnt" form (platform/osfontfile/FontFile.h) of a bitmap
// font: every encoded glyph of codes 0 to 255 keeps its advance, box and ink; the
// line is the font's ascent plus descent, made taller where a glyph (an accented
// capital, say) reaches past them, so that no ink is lost. Code 0x80 is always a blank one pixel wide and a missing
// 0xA0 a blank as wide as the space: the application pads texts with both.

#include "tools/fontconv/BdfFont.h"

#include <cstdint>
#include <string>

class FntBuilder {
public:
    // The file's bytes; false with a message when the font does not fit the form.
    static bool build(BdfFont const& font, std::string& bytes, std::string& error);
};
