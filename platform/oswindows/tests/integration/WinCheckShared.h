#pragma once

// What wincheck.exe puts on the screen and the input the test sends it, for the
// program and for the test that composes the expected screen.

#include <cstdint>

namespace WinCheck {

constexpr uint32_t width = 640;
constexpr uint32_t height = 480;

struct Placement {
    int32_t left, top, width, height;
    uint32_t colour;
};

// A opens first, so B starts on top of it.
constexpr Placement windowA { 40, 40, 240, 160, 0x00304060 };
constexpr Placement windowB { 200, 120, 200, 150, 0x00E0D0A0 };

// Each font draws one line in A, at x 8 and these tops.
constexpr char const* fontNames[4] = { "default.fnt", "kvx_n7.fnt", "kvx_b7.fnt", "kvx_b13.fnt" };
constexpr int32_t textLeft = 8;
constexpr int32_t textTops[4] = { 8, 36, 64, 92 };
constexpr uint32_t textColours[4] = { 0x00FFFFFF, 0x00FFE040, 0x0040FF80, 0x00FF8080 };
constexpr char const text[] = "Korvane 0123 \xE9\xF6\xA0!";
// B shows the GIF (made by the test) and, below it, a line in the second font.
constexpr char const gifName[] = "wincheck.gif";
// Low and right in B, where A never covers it.
constexpr int32_t gifLeft = 160;
constexpr int32_t gifTop = 110;
constexpr uint32_t gifWidth = 24;
constexpr uint32_t gifHeight = 16;
constexpr int32_t captionTop = 130;
constexpr uint32_t captionColour = 0x00202020;
constexpr char const caption[] = "GIF";

// The script: a left click on A alone brings A up; a middle-button drag on B alone
// brings B up and moves it by dragTo - dragFrom; a second click on A brings A up
// again over B's new place; a third click on A, in front already, changes nothing
// and ends the run.
constexpr int32_t clickA[2] = { 60, 60 };
constexpr int32_t dragFrom[2] = { 380, 250 };
// A short move: what B shows lands partly where B was, so stale pixels there would show.
constexpr int32_t dragTo[2] = { 400, 260 };
constexpr int32_t movedLeft = windowB.left + dragTo[0] - dragFrom[0];
constexpr int32_t movedTop = windowB.top + dragTo[1] - dragFrom[1];

}
