/*
 * Paints a button in layers: face, outline, then a one-pixel bevel around the inner area. Pressing
 * swaps the bevel's light and shadow colours, which makes the button look sunk.
 */
#include "gui/compound/DialogButtonTheme.h"

namespace {

constexpr uint32_t face = 0xFFFFE1;
constexpr uint32_t outline = 0xC0C0C0;
constexpr uint32_t lit = 0xFEFF91;
constexpr uint32_t shadow = 0x808080;
constexpr uint32_t light = 0xFFFFFF;

}

Ref<DialogButtonTheme> DialogButtonTheme::create()
{
    return Ref<DialogButtonTheme>(new DialogButtonTheme());
}

DialogButtonTheme::~DialogButtonTheme() = default;

Dim DialogButtonTheme::size()
{
    return Dim(4, 4);
}

void DialogButtonTheme::insets(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom)
{
    left = 5;
    right = 5;
    top = 4;
    bottom = 4;
}

// Lines include both end points.
void DialogButtonTheme::paint(Ref<DrawSurface> const& surface, Ref<ThemeState> const& state)
{
    int32_t const w = int32_t(state->size.width);
    int32_t const h = int32_t(state->size.height);
    surface->fillRect(Rect(0, 0, w - 1, h - 1), face);
    // The outline stops short of its corners, which keep the face colour. For a 20 by 10 button
    // the horizontal lines run from x 1 to 17 at y 0 and 8, the vertical ones from y 1 to 7 at x 0
    // and 18.
    surface->hline(1, 0, w - 3, outline);
    surface->vline(0, 1, h - 3, outline);
    surface->vline(w - 2, 1, h - 3, outline);
    surface->hline(1, h - 2, w - 3, outline);
    // Pressed wins over focused: a pressed button is lit whether or not it has the focus.
    if (state->pressed) {
        surface->fillRect(Rect(2, 2, w - 4, h - 4), lit);
        surface->hline(1, 1, w - 3, shadow);
        surface->vline(1, 1, h - 3, shadow);
        surface->hline(2, h - 3, w - 3, light);
        surface->vline(w - 3, 2, h - 3, light);
    } else {
        surface->hline(1, 1, w - 3, light);
        surface->vline(1, 1, h - 3, light);
        surface->hline(2, h - 3, w - 3, shadow);
        surface->vline(w - 3, 2, h - 3, shadow);
        surface->fillRect(Rect(2, 2, w - 4, h - 4), state->focused ? lit : face);
    }
}

Ref<Region> DialogButtonTheme::region()
{
    return Region::create();
}
