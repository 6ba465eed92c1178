#pragma once

// Renders drawing cases with ImageMagick's -draw on a black canvas and compares
// them with the pixels a driver stack drew, through `compare -metric AE`.

#include "platform/displaydriver/GraphicDriverBase.h"
#include "testsupport/ScratchDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace DrawingOracle {

constexpr uint32_t width = 64;
constexpr uint32_t height = 48;

struct Case {
    char const* name;
    // Drawing primitives of ImageMagick's -draw (fill and stroke are set here).
    char const* primitives;
    std::function<void(GraphicDriverBase&)> draw;
};

inline bool toolsPresent()
{
    return std::system("command -v convert >/dev/null 2>&1 && command -v compare >/dev/null 2>&1") == 0;
}

// Pixels that differ between the 32-bit pixels (0xRRGGBB, row by row) and what
// ImageMagick draws with the primitives; -1 when a tool fails.
inline long differingPixels(std::string const& directory, std::vector<uint32_t> const& pixels,
                            std::string const& primitives)
{
    std::string const raw = directory + "/ours.bgra", ours = directory + "/ours.png",
                      theirs = directory + "/theirs.png";
    {
        std::ofstream out(raw, std::ios::binary);
        for (uint32_t pixel : pixels) {
            uint32_t const opaque = pixel | 0xFF000000u;
            out.write(reinterpret_cast<char const*>(&opaque), 4);
        }
    }
    std::string const size = std::to_string(width) + "x" + std::to_string(height);
    std::string const draw = "convert -size " + size + " xc:black +antialias -stroke none -draw '" + primitives + "' "
        + theirs + " && convert -size " + size + " -depth 8 bgra:" + raw + " " + ours;
    if (std::system(draw.c_str()) != 0)
        return -1;
    std::string const compare = "compare -metric AE " + ours + " " + theirs + " null: 2>&1";
    FILE* pipe = popen(compare.c_str(), "r");
    if (!pipe)
        return -1;
    char answer[64] = {};
    size_t const got = fread(answer, 1, sizeof answer - 1, pipe);
    pclose(pipe);
    return got ? std::strtol(answer, nullptr, 10) : -1;
}

// The table of cases every driver stack must draw as ImageMagick does.
inline std::vector<Case> cases()
{
    return {
        { "rectangle", "fill #FF0000 rectangle 3,4 20,9",
          [](GraphicDriverBase& d) { d.polyInterface()->fillRect(3, 4, 20, 9, 0xFF0000); } },
        { "bottom line", "fill #00FF00 rectangle 0,47 63,47",
          [](GraphicDriverBase& d) { d.polyInterface()->fillRect(0, 47, 63, 47, 0x00FF00); } },
        { "one-pixel span", "fill #0000FF point 7,2",
          [](GraphicDriverBase& d) { d.drawInterface()->fillSpan(7, 2, 7, 0x0000FF); } },
        { "span batch", "fill #112233 rectangle 0,0 63,0 fill #445566 rectangle 10,30 12,30 fill #778899 point 63,31",
          [](GraphicDriverBase& d) {
              DriverSpan const spans[] = { { 0, 0, 63, 0 }, { 10, 30, 12, 0 }, { 63, 31, 63, 0 } };
              uint32_t const colours[] = { 0x112233, 0x445566, 0x778899 };
              d.polyInterface()->fillSpans(spans, colours, 3);
          } },
        { "vertical line", "stroke #ABCDEF line 30,2 30,25",
          [](GraphicDriverBase& d) { d.polyInterface()->vline(30, 2, 25, 0xABCDEF); } },
        { "points", "fill #FFFFFF point 0,0 fill #FF00FF point 63,47 fill #00FFFF point 31,24",
          [](GraphicDriverBase& d) {
              DriverPoint const points[] = { { 0, 0 }, { 63, 47 }, { 31, 24 } };
              uint32_t const colours[] = { 0xFFFFFF, 0xFF00FF, 0x00FFFF };
              d.polyInterface()->setPixels(points, colours, 3);
          } },
        { "pattern from bit 2", "fill #202020 rectangle 10,20 17,20 fill #E0E0E0 rectangle 10,20 11,20 point 17,20",
          [](GraphicDriverBase& d) {
              uint8_t const bits[] = { 0xF0, 0x4F }; // bits 2..9: 1100 0000, then bit 9 set
              d.drawInterface()->patternSpan(10, 20, 17, 0x202020, 0xE0E0E0, bits, 2);
              d.drawInterface()->patternSpan(17, 20, 17, 0x202020, 0xE0E0E0, bits, 9);
          } },
        { "stipple leaves set bits alone", "fill #808000 rectangle 40,40 43,40 fill #008080 rectangle 44,40 47,40",
          [](GraphicDriverBase& d) {
              d.polyInterface()->fillRect(40, 40, 47, 40, 0x008080);
              uint8_t const bits[] = { 0x0F };
              d.drawInterface()->stippleSpan(40, 40, 47, 0x808000, bits, 0);
          } },
        { "written and copied spans",
          "fill #010203 point 5,10 fill #040506 point 6,10 fill #070809 point 7,10 "
          "fill #010203 point 8,10 fill #040506 point 9,10 fill #070809 point 10,10",
          [](GraphicDriverBase& d) {
              uint32_t const pixels[] = { 0x010203, 0x040506, 0x070809 };
              d.drawInterface()->writeSpan(5, 10, 7, pixels, 0);
              DriverSpan const spans[] = { { 5, 10, 7, 0 } };
              DriverPoint const targets[] = { { 8, 10 } };
              d.polyInterface()->copySpans(spans, targets, 1);
          } },
        { "overlapping copy to the right", "fill #FF8000 rectangle 2,44 13,44",
          [](GraphicDriverBase& d) {
              d.polyInterface()->fillRect(2, 44, 11, 44, 0xFF8000);
              d.drawInterface()->copySpan(2, 44, 11, 4, 44);
          } },
    };
}

// Draws every case on a cleared canvas of the stack and compares it with the oracle.
inline void expectAllCasesMatch(GraphicDriverBase& top, std::function<std::vector<uint32_t>()> const& readPixels)
{
    if (!toolsPresent())
        GTEST_SKIP() << "ImageMagick is not installed";
    TestKit::ScratchDir const scratch("korvane-drawing");
    ASSERT_TRUE(scratch.made());
    std::string const& directory = scratch.path();
    for (Case const& c : cases()) {
        SCOPED_TRACE(c.name);
        top.polyInterface()->fillRect(0, 0, width - 1, height - 1, 0);
        c.draw(top);
        std::vector<uint32_t> pixels = readPixels();
        for (uint32_t& pixel : pixels)
            pixel &= 0xFFFFFF;
        EXPECT_EQ(differingPixels(directory, pixels, c.primitives), 0);
    }
}

}
