#pragma once

// What gallery.exe and its boot test agree on: the gallery's background, where
// the pop-up, the modal dialog with its button and the first check button lie
// on the screen (the gallery fills the screen from its top left corner), a free
// spot of the background, and the keys the test types once both are closed.

#include "gui/widgets/WidgetKeys.h"

#include <cstdint>

namespace Gallery {

constexpr uint32_t backgroundColour = 0xE4E9EF;

// The link, and the pop-up that opens below it.
constexpr int32_t linkLeft = 490;
constexpr int32_t linkTop = 90;
constexpr uint32_t linkHeight = 16;
constexpr uint32_t popupWidth = 70;
constexpr uint32_t popupHeight = 20;

// The dialog's frame on the screen and its button inside it.
constexpr int32_t dialogLeft = 430;
constexpr int32_t dialogTop = 360;
constexpr uint32_t dialogWidth = 190;
constexpr uint32_t dialogHeight = 90;
constexpr int32_t okLeft = 120;
constexpr int32_t okTop = 56;
constexpr uint32_t okWidth = 56;
constexpr uint32_t okHeight = 24;

// The check button that starts checked; the one that does not lies below it.
constexpr int32_t checkedLeft = 10;
constexpr int32_t checkedTop = 62;
// Its box, which the test watches.
constexpr int32_t checkBox[4] = { 10, 62, 24, 78 };

// On the gallery's background, away from every widget and the dialog.
constexpr int32_t background[2] = { 630, 300 };

// Key positions of the system (KeyEv::key) and the character each types.
constexpr uint32_t tabKey = 28; // the key a frame moves its focus on
constexpr uint32_t spaceKey = WidgetKeys::space;
constexpr uint32_t xKey = 58;

struct Stroke {
    uint32_t key;
    uint32_t character;
};

// The click on the checked button clears it and gives it the focus: a Tab
// reaches the unchecked button, Space checks it, a Tab reaches the input field,
// "x" is typed at its end and a last Tab leaves it, which stops its caret for
// the screenshot.
constexpr Stroke strokes[] = { { tabKey, 9 }, { spaceKey, ' ' }, { tabKey, 9 }, { xKey, 'x' }, { tabKey, 9 } };
constexpr uint32_t strokeCount = sizeof strokes / sizeof strokes[0];

}
