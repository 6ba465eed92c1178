#pragma once

#include "gui/base/tests/RecordingSurface.h"

#include <cstdio>
#include <string>
#include <vector>

// A recording surface that also writes each drawing call as a line of text, in the
// coordinates the painter passed (relative to the origin of the moment):
// "fill 0,0-9,9 #ffffff", "hline 0,5 9,5 #000000", "line 0,10 29,10 #000080",
// "image #3 at 2,2", "text 'Ab' 4,0 #000000" (texts come from TestFont). Images
// are named by their server handle. Flushes are only counted.
class DrawingSurface : public RecordingSurface {
public:
    void line(Point from, Point to, uint32_t colour) override
    {
        log("line " + xy(from) + " " + xy(to) + " " + rgb(colour));
    }
    void hline(int32_t x1, int32_t y, int32_t x2, uint32_t colour) override
    {
        log("hline " + xy(Point(x1, y)) + " " + xy(Point(x2, y)) + " " + rgb(colour));
    }
    void vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour) override
    {
        log("vline " + xy(Point(x, y1)) + " " + xy(Point(x, y2)) + " " + rgb(colour));
    }
    void frameRect(Rect rect, uint32_t colour) override { log("frame " + box(rect) + " " + rgb(colour)); }
    void fillRect(Rect rect, uint32_t colour) override { log("fill " + box(rect) + " " + rgb(colour)); }
    void drawImage(Ref<Image> image, Rect source, Rect destination) override
    {
        log("image " + name(image) + " " + box(source) + " to " + box(destination));
    }
    void drawImageAt(Ref<Image> image, Point topLeft) override { log("image " + name(image) + " at " + xy(topLeft)); }
    void text(std::string const& text, Point topLeft, uint32_t colour)
    {
        log("text '" + text + "' " + xy(topLeft) + " " + rgb(colour));
    }

    // Hands out what was drawn since the last call.
    std::vector<std::string> take()
    {
        std::vector<std::string> lines;
        lines.swap(drawn);
        return lines;
    }

    void log(std::string line) { drawn.push_back(line); }

    static std::string xy(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
    static std::string box(Rect r) { return xy(Point(r.left, r.top)) + "-" + xy(Point(r.right, r.bottom)); }
    static std::string rgb(uint32_t colour)
    {
        char text[8];
        std::snprintf(text, sizeof text, "#%06x", colour & 0xFFFFFFu);
        return text;
    }
    static std::string name(Ref<Image> const& image)
    {
        return image ? "#" + std::to_string(image->serverHandle()) : "none";
    }

    std::vector<std::string> drawn;
};
