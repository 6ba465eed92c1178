/*
 * Switches the button on when its component is triggered and lets the mark follow other events,
 * such as hover and focus.
 */
#include "gui/widgets/RadioButtonImpl.h"

#include "gui/widgets/GuiwidgetsTheme.h"
#include "gui/widgets/RadioButtonEv.h"

RadioButtonImpl::RadioButtonImpl(Ref<ContainerInt> const& content)
    : m_content(content)
{
    lockRef();
    m_change = EventNode::create();
    // Without a channel the mark is not built, and create then answers empty.
    m_complete = m_change && m_button.build(GuiwidgetsTheme::radioMark, false, content, Ref<EventHdlr>(this));
    unlockRef();
}

RadioButtonImpl::~RadioButtonImpl() = default;

Ref<RadioButton> RadioButtonImpl::create(Ref<ContainerInt> const& content)
{
    Ref<RadioButtonImpl> button(new RadioButtonImpl(content));
    if (!button || !button->m_complete)
        return Ref<RadioButton>();
    return button;
}

Ref<Comp> RadioButtonImpl::comp()
{
    return m_button.comp;
}
bool RadioButtonImpl::selected()
{
    return m_selected;
}
Ref<EventNode> RadioButtonImpl::onChange()
{
    return m_change;
}

void RadioButtonImpl::selected(bool selected)
{
    if (selected == m_selected)
        return;
    // Stored before the event is fired, so a handler that asks for the state gets the new one, and
    // setting the same state again from there returns at once.
    m_selected = selected;
    m_button.showSelected(selected);
    m_change->fire(Ref<Event>(new RadioButtonEv(Ref<RadioButtonInt>(this))));
}

// Input only switches the button on; a program or a group switches it off.
void RadioButtonImpl::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (m_button.triggered(event))
        selected(true);
    else
        m_button.follow(event);
}
