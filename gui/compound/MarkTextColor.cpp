/*
 * Recolours a button's label from single events, without storing any state, so the latest event
 * decides the colour.
 */
#include "gui/compound/MarkTextColor.h"

#include "gui/base/EnableEv.h"
#include "gui/base/FocusEv.h"
#include "gui/base/MouseEv.h"

namespace MarkTextColor {

void follow(Ref<Event> const& event, Ref<Comp> const& button, Ref<Label> const& label)
{
    // Must be tested first: the next branch drops other events of a disabled button, and would
    // swallow the very event that turns the label blue-grey. Enabling again gives the normal
    // colour, not the lit one.
    if (EnableEv::cast(event)) {
        label->color(event->id() == EnableEv::enabled ? normal : disabled);
    } else if (!button->isEnabled()) {
        // A disabled button keeps its colour under the pointer and when disabling
        // took its focus away.
        return;
    } else if (FocusEv::cast(event)) {
        label->color(event->id() == FocusEv::gained ? lit : normal);
    } else if (MouseEv::cast(event)) {
        label->color(event->id() == MouseEv::entered ? lit : normal);
    }
}

void listen(Ref<Comp> const& button, Ref<EventHdlr> const& handler)
{
    button->onEnable()->ins(handler);
    button->onFocus()->ins(handler);
    button->onMouseEnter()->ins(handler);
    button->onMouseLeave()->ins(handler);
}

}
