/*
 * Builds and drives a themed mark with optional content beside it, for a button that owns the
 * selection logic. build must succeed first, since the other methods use comp, state and mark
 * untested. The owner's handler receives the events and can pass them to triggered, to learn
 * whether to act, and to follow, to update the look. Changes of look end in show.
 */
#include "gui/widgets/MarkedButton.h"

#include "gui/base/CompImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/widgets/WidgetKeys.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"

bool MarkedButton::build(uint32_t part, bool selected, Ref<ContainerInt> const& content, Ref<EventHdlr> const& handler)
{
    comp = Comp::create();
    state = Ref<ThemeState>(new ThemeState());
    if (!comp || !state)
        return false;
    comp->setTransparent(true);
    comp->setLayout(HLayout::create());
    CompImpl* item = CompImpl::of(comp);
    item->setAlignment(Align::centre, Align::middle);
    item->setSpacing(4, 4);
    comp->setFocusable(true);
    state->enabled = true;
    state->selected = selected;
    mark = ThemableComp::create(part, state);
    if (!mark)
        return false;
    comp->ins(mark);
    // Inserted after the mark, so the row layout places the mark first.
    if (content)
        comp->ins(content);
    for (Ref<EventNode> const& channel : { comp->onKeyPress(), comp->onMousePress(), comp->onMouseEnter(),
                                           comp->onMouseLeave(), comp->onFocus(), comp->onEnable(), comp->onActive() })
        channel->ins(handler);
    return true;
}

bool MarkedButton::triggered(Ref<Event> const& event)
{
    // A disabled button neither triggers nor takes the focus.
    if (!comp->isEnabled())
        return false;
    if (Ref<MouseEv> pointer = MouseEv::cast(event)) {
        if (pointer->id() != MouseEv::press)
            return false;
        comp->requestFocus();
        return true;
    }
    Ref<KeyEv> typed = KeyEv::cast(event);
    return typed && typed->id() == KeyEv::press && typed->key() == WidgetKeys::space;
}

bool MarkedButton::follow(Ref<Event> const& event)
{
    if (Ref<MouseEv> pointer = MouseEv::cast(event)) {
        if (pointer->id() != MouseEv::entered && pointer->id() != MouseEv::left)
            return false;
        // Only entering and leaving reach this line, so anything but entering clears the hover
        // state.
        state->hover = pointer->id() == MouseEv::entered;
    } else if (!state->follow(event, comp)) {
        return false;
    }
    show();
    return true;
}

void MarkedButton::showSelected(bool selected)
{
    state->selected = selected;
    show();
}

void MarkedButton::show()
{
    // Changing state alone does not redraw anything; the mark is given the state again and then
    // repainted.
    mark->setState(state);
    CompImpl::of(mark)->repaintAll();
}
