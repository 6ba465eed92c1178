#pragma once

#include "gui/base/tests/RecordingSurface.h"

#include <cstdio>
#include <string>
#include <vector>

// A recording surface that also writes down what is drawn on it, one line per
// operation, in the painter's coordinates: "fill 0,0,9,9 #ffffff",
// "vline 3 5-9 #000000", "text 'Ab' 4,0 #000000" (texts come from TestFont).
class DrawingSurface : public RecordingSurface {
public:
    void line(Point from, Point to, uint32_t colour) override
    {
        note("line " + at(from) + "-" + at(to), colour);
    }
    void hline(int32_t x1, int32_t y, int32_t x2, uint32_t colour) override
    {
        note("hline " + std::to_string(x1) + "-" + std::to_string(x2) + " " + std::to_string(y), colour);
    }
    void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour) override
    {
        note("vline " + std::to_string(x) + " " + std::to_string(y1) + "-" + std::to_string(y2), colour);
    }
    void frameRect(Rect rect, uint32_t colour) override { note("frame " + corners(rect), colour); }
    void fillRect(Rect rect, uint32_t colour) override { note("fill " + corners(rect), colour); }

    void text(std::string const& text, Point topLeft, uint32_t colour)
    {
        note("text '" + text + "' " + at(topLeft), colour);
    }

    static std::string at(Point point) { return std::to_string(point.x) + "," + std::to_string(point.y); }
    static std::string corners(Rect rect)
    {
        return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) + ","
            + std::to_string(rect.bottom);
    }

    std::vector<std::string> drawn;

private:
    void note(std::string const& what, uint32_t colour)
    {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06x", colour);
        drawn.push_back(what + " #" + hex);
    }
};
