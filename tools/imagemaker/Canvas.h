#pragma once

// A small drawing surface for the image maker: 0xAARRGGBB pixels, transparent
// (0) until drawn, with the few shapes the pictures are made of.

#include <cstdint>
#include <string>
#include <vector>

class Canvas {
public:
    Canvas(int width, int height, uint32_t fill = 0);

    int width() const { return m_width; }
    int height() const { return m_height; }
    std::vector<uint32_t> const& pixels() const { return m_pixels; }

    // Colours are 0xRRGGBB and drawn opaque; points outside are dropped.
    void point(int x, int y, uint32_t colour);
    void fill(int x, int y, int w, int h, uint32_t colour);
    // Makes the area transparent again.
    void clear(int x, int y, int w, int h);
    void frame(int x, int y, int w, int h, uint32_t colour);
    void line(int x0, int y0, int x1, int y1, uint32_t colour);
    void ellipse(int cx, int cy, int rx, int ry, uint32_t colour, bool filled);
    // Upper-case letters, digits and a few signs of a 5 x 7 font, scale times as large.
    void text(int x, int y, std::string const& text, uint32_t colour, int scale = 1);
    // Every drawn pixel becomes grey of the same brightness.
    void greyed();
    // Copies the other canvas's drawn pixels with their top-left corner at (x, y).
    void paste(Canvas const& other, int x, int y);

private:
    int m_width;
    int m_height;
    std::vector<uint32_t> m_pixels;
};
