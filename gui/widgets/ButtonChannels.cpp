/*
 * Keeps a push button's four event channels and turns its ups and downs into state changes,
 * repaints and events. The deriving class must set the component and state and have makeChannels
 * succeed before it calls press, release or followComp. Input reaches it through the handler given
 * to listen.
 */
#include "gui/widgets/ButtonChannels.h"

#include "gui/base/CompImpl.h"
#include "gui/base/FocusEv.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/WidgetKeys.h"

Ref<Comp> ButtonChannels::comp()
{
    return m_comp;
}
bool ButtonChannels::pressed()
{
    return m_state->pressed;
}
void ButtonChannels::setSource(Ref<ButtonInt> const& source)
{
    m_source = source;
}
Ref<ActionEv> ButtonChannels::action()
{
    return m_action;
}
void ButtonChannels::action(Ref<ActionEv> const& action)
{
    m_action = action;
}
Ref<EventNode> ButtonChannels::onPress()
{
    return m_channels[0];
}
Ref<EventNode> ButtonChannels::onRelease()
{
    return m_channels[1];
}
Ref<EventNode> ButtonChannels::onClick()
{
    return m_channels[2];
}
Ref<EventNode> ButtonChannels::onAction()
{
    return m_channels[3];
}

void ButtonChannels::listen(Ref<Comp> const& comp, Ref<EventHdlr> const& handler)
{
    comp->onKeyPress()->ins(handler);
    comp->onKeyRelease()->ins(handler);
    comp->onMousePress()->ins(handler);
    comp->onMouseRelease()->ins(handler);
    comp->onMouseDrag()->ins(handler);
    comp->onMouseEnter()->ins(handler);
    comp->onMouseLeave()->ins(handler);
    comp->onFocus()->ins(handler);
    comp->onActive()->ins(handler);
    comp->onEnable()->ins(handler);
}

// Stops at the first channel that fails and leaves the rest empty, so a button must not be used
// after false.
bool ButtonChannels::makeChannels()
{
    for (Ref<EventNode>& channel : m_channels) {
        channel = EventNode::create();
        if (!channel)
            return false;
    }
    return true;
}

// The id is also the index: 0 to 2 are the button events, and 3 is kept for the action event.
void ButtonChannels::fireButton(uint32_t id)
{
    m_channels[id]->fire(Ref<Event>(new ButtonEv(id, eventSource())));
}

void ButtonChannels::fireAction()
{
    if (m_action)
        m_channels[3]->fire(Ref<Event>(m_action));
}

void ButtonChannels::press()
{
    // Set before the event goes out, so a handler that asks pressed() gets the new answer.
    m_state->pressed = true;
    repaint();
    fireButton(ButtonEv::pressed);
}

void ButtonChannels::release(bool click)
{
    m_state->pressed = false;
    repaint();
    fireButton(ButtonEv::released);
    if (!click)
        return;
    fireButton(ButtonEv::clicked);
    fireAction();
}

// Space going down three times and up once gives one pressed, one released and one clicked event.
// An up that finds the button not pressed, as after a lost focus, does nothing.
void ButtonChannels::spaceKey(bool down, uint32_t code)
{
    if (code != WidgetKeys::space)
        return;
    if (down && !m_state->pressed)
        press();
    else if (!down && m_state->pressed)
        release(true);
}

bool ButtonChannels::followComp(Ref<Event> const& event)
{
    if (!m_state->follow(event, m_comp))
        return false;
    // Tested after follow has taken in the event. The fields are cleared directly because release
    // would fire an event.
    if (FocusEv::cast(event) && !m_state->focused) {
        m_state->pressed = false;
        m_state->hover = false;
    }
    return true;
}

void ButtonChannels::repaint()
{
    CompImpl::of(m_comp)->repaintAll();
}
