#include "gui/widgets/ThemeState.h"

ThemeState::ThemeState() = default;

ThemeState::ThemeState(ThemeState const& other)
    : Object(other)
    , hover(other.hover)
    , pressed(other.pressed)
    , focused(other.focused)
    , active(other.active)
    , enabled(other.enabled)
    , selected(other.selected)
    , size(other.size)
    , pos(other.pos)
    , offset(other.offset)
{
}

ThemeState& ThemeState::operator=(ThemeState const& other)
{
    hover = other.hover;
    pressed = other.pressed;
    focused = other.focused;
    active = other.active;
    enabled = other.enabled;
    selected = other.selected;
    size = other.size;
    pos = other.pos;
    offset = other.offset;
    return *this;
}

ThemeState::~ThemeState() = default;
