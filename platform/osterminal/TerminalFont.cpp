/*
 * Looks up a character's rows in a constant table, with a hollow box for those outside 0x20 to
 * 0x7E.
 */
#include "platform/osterminal/TerminalFont.h"

namespace {

// Characters 0x20 to 0x7E, made by tools/terminalfont from its drawings.
constexpr uint8_t firstGlyph = 0x20;
constexpr uint8_t lastGlyph = 0x7E;
constexpr uint8_t glyphs[lastGlyph - firstGlyph + 1][TerminalFont::height] = {
#include "platform/osterminal/TerminalFontGlyphs.inc"
};
constexpr uint8_t box[TerminalFont::height] = { 0,    0,    0,    0x7E, 0x42, 0x42, 0x42, 0x42,
                                                0x42, 0x42, 0x42, 0x42, 0x7E, 0,    0,    0 };

}

uint8_t const* TerminalFont::glyph(uint8_t character)
{
    if (character < firstGlyph || character > lastGlyph)
        return box;
    // 'A' is 0x41 and so has entry 0x21.
    return glyphs[character - firstGlyph];
}
