#pragma once

#include "gui/base/tests/RecordingSurface.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// A recording surface that also draws lines and rectangles into a pixel grid of
// its own size, at the origin and inside the clip, as a window's surface would.
// Images and copies are only recorded.
class PixelSurface : public RecordingSurface {
public:
    PixelSurface(int32_t width, int32_t height, uint32_t background)
        : width(width)
        , height(height)
        , pixels(size_t(width) * size_t(height), background)
    {
    }

    void line(Point from, Point to, uint32_t colour) override
    {
        int32_t dx = std::abs(to.x - from.x), dy = -std::abs(to.y - from.y);
        int32_t sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
        int32_t error = dx + dy;
        for (Point at = from;;) {
            plot(at.x, at.y, colour);
            if (at.x == to.x && at.y == to.y)
                return;
            int32_t twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                at.x += sx;
            }
            if (twice <= dx) {
                error += dx;
                at.y += sy;
            }
        }
    }
    void hline(int32_t x1, int32_t y, int32_t x2, uint32_t colour) override
    {
        fillRect(Rect(Point(x1, y), Point(x2, y)), colour);
    }
    void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour) override
    {
        fillRect(Rect(Point(x, y1), Point(x, y2)), colour);
    }
    void frameRect(Rect rect, uint32_t colour) override
    {
        if (rect.isEmpty())
            return;
        hline(rect.left, rect.top, rect.right, colour);
        hline(rect.left, rect.bottom, rect.right, colour);
        vline(rect.left, rect.top, rect.bottom, colour);
        vline(rect.right, rect.top, rect.bottom, colour);
    }
    void fillRect(Rect rect, uint32_t colour) override
    {
        for (int32_t y = rect.top; y <= rect.bottom; ++y) {
            for (int32_t x = rect.left; x <= rect.right; ++x)
                plot(x, y, colour);
        }
    }

    // The pixel at window coordinates; 0xFFFFFFFF outside the grid.
    uint32_t at(int32_t x, int32_t y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return 0xFFFFFFFFu;
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }

    // The grid as rows of characters, one per colour named in the key ('?' for others).
    std::vector<std::string> rows(std::map<uint32_t, char> const& key) const
    {
        std::vector<std::string> out;
        for (int32_t y = 0; y < height; ++y) {
            std::string row;
            for (int32_t x = 0; x < width; ++x) {
                auto found = key.find(at(x, y));
                row += found == key.end() ? '?' : found->second;
            }
            out.push_back(row);
        }
        return out;
    }

    int32_t width;
    int32_t height;
    std::vector<uint32_t> pixels;
    // Pixels drawn outside the grid.
    uint32_t outside = 0;

private:
    void plot(int32_t x, int32_t y, uint32_t colour)
    {
        x += origin.x;
        y += origin.y;
        if (clip && !clip->contains(Point(x, y)))
            return;
        if (x < 0 || y < 0 || x >= width || y >= height) {
            ++outside;
            return;
        }
        pixels[size_t(y) * size_t(width) + size_t(x)] = colour;
    }
};
