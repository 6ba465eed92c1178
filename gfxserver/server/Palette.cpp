/*
 * Fills colour tables from a caller's array or by splitting the index into colour bits, and gives
 * out the table's address for drivers.
 */
#include "gfxserver/server/Palette.h"

Ref<Palette> Palette::create(uint32_t const* colours, uint32_t count)
{
    if (count > maxColours)
        return Ref<Palette>();
    Ref<Palette> palette(new Palette());
    for (uint32_t i = 0; i < count; ++i)
        palette->m_colours[i] = colours[i];
    palette->m_count = count;
    return palette;
}

Ref<Palette> Palette::createDefault()
{
    Ref<Palette> palette(new Palette());
    for (uint32_t i = 0; i < maxColours; ++i) {
        // Index 0xE3 has red 7, green 0 and blue 3, which gives 0xFF00FF.
        uint32_t const red = (i >> 5 & 7) * 255 / 7;
        uint32_t const green = (i >> 2 & 7) * 255 / 7;
        uint32_t const blue = (i & 3) * 255 / 3;
        palette->m_colours[i] = red << 16 | green << 8 | blue;
    }
    palette->m_count = maxColours;
    return palette;
}

uint32_t Palette::value() const
{
    // The table is a member, so the address holds only while this palette lives.
    return uint32_t(reinterpret_cast<uintptr_t>(m_colours));
}
