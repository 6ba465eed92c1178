/*
 * Draws simple shapes into a row-by-row array of pixels whose top byte tells drawn from
 * transparent. The shapes reach the array through point, which clips to the canvas and forces full
 * opacity, so they may run over the edges. clear writes the array directly, because point cannot
 * make a pixel transparent. greyed and paste read the top byte to leave undrawn pixels out, so
 * their result depends on what was drawn or cleared before.
 */
#include "tools/imagemaker/Canvas.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

constexpr uint32_t opaque = 0xFF000000;

// Rows of the glyphs, top first; bit 4 is the leftmost column.
std::map<char, std::vector<uint8_t>> const& glyphs()
{
    // Each glyph has seven rows of five bits. The first row of 'A', 0x0E, is 01110 in binary and
    // sets the three middle columns.
    static std::map<char, std::vector<uint8_t>> const table = {
        { 'A', { 0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11 } },
        { 'C', { 0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E } },
        { 'D', { 0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E } },
        { 'E', { 0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F } },
        { 'F', { 0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10 } },
        { 'I', { 0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E } },
        { 'K', { 0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11 } },
        { 'M', { 0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11 } },
        { 'N', { 0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11 } },
        { 'O', { 0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E } },
        { 'P', { 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10 } },
        { 'R', { 0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11 } },
        { 'S', { 0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E } },
        { 'T', { 0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04 } },
        { 'V', { 0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04 } },
        { 'X', { 0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11 } },
        { '?', { 0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04 } },
        { '1', { 0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E } },
        { '2', { 0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F } },
        { '3', { 0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E } },
        { ' ', { 0, 0, 0, 0, 0, 0, 0 } },
    };
    return table;
}

}

// The fill value is stored as it is, alpha included, unlike the colours of the drawing methods: 0
// gives a transparent canvas, and an opaque ground needs 0xFF in the top byte.
Canvas::Canvas(int width, int height, uint32_t fill)
    : m_width(width)
    , m_height(height)
    , m_pixels(size_t(width) * size_t(height), fill)
{
}

void Canvas::point(int x, int y, uint32_t colour)
{
    if (x >= 0 && y >= 0 && x < m_width && y < m_height)
        m_pixels[size_t(y) * size_t(m_width) + size_t(x)] = opaque | (colour & 0xFFFFFF);
}

void Canvas::fill(int x, int y, int w, int h, uint32_t colour)
{
    for (int row = y; row < y + h; ++row)
        for (int column = x; column < x + w; ++column)
            point(column, row, colour);
}

void Canvas::clear(int x, int y, int w, int h)
{
    // The ranges are cut to the canvas first, since the write below has no check of its own.
    for (int row = std::max(y, 0); row < std::min(y + h, m_height); ++row)
        for (int column = std::max(x, 0); column < std::min(x + w, m_width); ++column)
            m_pixels[size_t(row) * size_t(m_width) + size_t(column)] = 0;
}

void Canvas::frame(int x, int y, int w, int h, uint32_t colour)
{
    fill(x, y, w, 1, colour);
    fill(x, y + h - 1, w, 1, colour);
    fill(x, y, 1, h, colour);
    fill(x + w - 1, y, 1, h, colour);
}

// Bresenham's line with whole numbers: error tracks the distance from the ideal line, and each
// turn steps in x, in y or in both. Both end points are drawn, and equal end points give one
// pixel.
void Canvas::line(int x0, int y0, int x1, int y1, uint32_t colour)
{
    int const dx = std::abs(x1 - x0);
    // Kept negative so that one error term serves both directions.
    int const dy = -std::abs(y1 - y0);
    int const sx = x0 < x1 ? 1 : -1;
    int const sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
        point(x0, y0, colour);
        if (x0 == x1 && y0 == y1)
            return;
        int const twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x0 += sx;
        }
        if (twice <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

void Canvas::ellipse(int cx, int cy, int rx, int ry, uint32_t colour, bool filled)
{
    // A radius of zero or less leaves no area to test, so the centre alone is drawn.
    if (rx <= 0 || ry <= 0) {
        point(cx, cy, colour);
        return;
    }
    for (int y = -ry; y <= ry; ++y) {
        for (int x = -rx; x <= rx; ++x) {
            // Inside when (x/rx)^2 + (y/ry)^2 <= 1, in integers.
            long const inside = long(x) * x * ry * ry + long(y) * y * rx * rx;
            long const limit = long(rx) * rx * ry * ry;
            if (inside > limit)
                continue;
            bool edge = true;
            if (!filled) {
                long const rxi = rx - 1, ryi = ry - 1;
                // An outline pixel lies inside this ellipse but outside the one with both radii
                // smaller by one. If a smaller radius reaches zero there is no inner ellipse, and
                // all the inside pixels count as edge.
                edge = rxi <= 0 || ryi <= 0
                    || long(x) * x * ryi * ryi + long(y) * y * rxi * rxi > rxi * rxi * ryi * ryi;
            }
            if (edge)
                point(cx + x, cy + y, colour);
        }
    }
}

void Canvas::text(int x, int y, std::string const& text, uint32_t colour, int scale)
{
    for (char character : text) {
        auto found = glyphs().find(character);
        if (found != glyphs().end()) {
            for (int row = 0; row < 7; ++row)
                for (int column = 0; column < 5; ++column)
                    if (found->second[size_t(row)] & (0x10 >> column))
                        fill(x + column * scale, y + row * scale, scale, scale, colour);
        }
        // Five columns and one of space. A character without a glyph draws nothing but still takes
        // its place.
        x += 6 * scale;
    }
}

void Canvas::greyed()
{
    for (uint32_t& pixel : m_pixels) {
        if ((pixel >> 24) == 0)
            continue;
        uint32_t const r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
        // Lightened so that the grey form looks switched off.
        uint32_t const grey = 96 + (r * 30 + g * 59 + b * 11) / 100 * 5 / 8;
        pixel = opaque | (grey << 16) | (grey << 8) | grey;
    }
}

void Canvas::paste(Canvas const& other, int x, int y)
{
    for (int row = 0; row < other.m_height; ++row)
        for (int column = 0; column < other.m_width; ++column) {
            uint32_t const pixel = other.m_pixels[size_t(row) * size_t(other.m_width) + size_t(column)];
            if (pixel >> 24)
                point(x + column, y + row, pixel);
        }
}
