#pragma once

// What compoundgallery.exe and its boot test agree on: the gallery's background
// and where the widgets the test drives lie on the screen (the gallery fills the
// screen from its top left corner).

#include <cstdint>

namespace CompoundGallery {

constexpr uint32_t backgroundColour = 0xE4E9EF;

// The menu bar across the top; its first title "File" opens the file menu.
constexpr int32_t menubarHeight = 18;
constexpr int32_t fileTitle[2] = { 12, 8 };
// The file menu's first row, once open.
constexpr int32_t firstRow[2] = { 3, 28 };
constexpr int32_t rowHeight = 17;
// A menu's silver and the navy of its highlighted row.
constexpr uint32_t menuColour = 0xC0C0C0;
constexpr uint32_t highlightColour = 0x000080;
// The key a frame moves its focus on (KeyEv::key).
constexpr uint32_t tabKey = 28;

// The text button with the tool tip.
constexpr int32_t tipButtonLeft = 10;
constexpr int32_t tipButtonTop = 30;
constexpr uint32_t tipButtonWidth = 70;
constexpr uint32_t tipButtonHeight = 22;

// The drop-down list in the screen's bottom right corner: its list opens above it
// and is pushed back onto the screen at the right.
constexpr uint32_t edgeWidth = 90;
constexpr uint32_t edgeHeight = 20;
constexpr int32_t edgeLeft = 640 - int32_t(edgeWidth);
constexpr int32_t edgeTop = 480 - int32_t(edgeHeight);

// On the gallery's background, away from every widget and dialog.
constexpr int32_t background[2] = { 300, 300 };

}
