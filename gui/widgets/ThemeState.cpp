/*
 * Copies theme state records and keeps three of their flags in step with a component. follow uses
 * the event only to learn which flag to refresh; the value itself is read from the component.
 */
#include "gui/widgets/ThemeState.h"

#include "gui/base/ActiveEv.h"
#include "gui/base/Comp.h"
#include "gui/base/EnableEv.h"
#include "gui/base/FocusEv.h"

ThemeState::ThemeState() = default;

// A field added to the class must be added here and in the assignment below, or copies will lack
// it.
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

// Unlike the copy constructor, this leaves the Object base alone.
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

bool ThemeState::follow(Ref<Event> const& event, Ref<Comp> const& comp)
{
    if (FocusEv::cast(event))
        focused = comp->hasFocus();
    else if (ActiveEv::cast(event))
        active = comp->isActive();
    else if (EnableEv::cast(event))
        enabled = comp->isEnabled();
    else
        return false;
    return true;
}
