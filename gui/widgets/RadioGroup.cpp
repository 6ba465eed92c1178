/*
 * Keeps at most one button of a set on by listening to each member's change channel. A button
 * switched on reaches event(), which records it in m_selected and switches the previous one off;
 * selectedAt takes the same path and then also fires the group's own channel.
 */
#include "gui/widgets/RadioGroup.h"

#include "gui/widgets/RadioGroupEv.h"

RadioGroup::RadioGroup()
    : m_buttons(TList<Ref<RadioButtonInt>>::create())
    , m_channel(EventNode::create())
{
}

// The buttons' channels hold the group weakly: they skip it once it is gone.
RadioGroup::~RadioGroup() = default;

void RadioGroup::ins(Ref<RadioButtonInt> const& button)
{
    if (!button || !m_buttons)
        return;
    for (uint32_t i = 0; i < m_buttons->count(); ++i) {
        if (m_buttons->get(i) == button)
            return;
    }
    if (m_selected) {
        button->selected(false);
    } else {
        button->selected(true);
        m_selected = button;
    }
    m_buttons->ins(m_buttons->count(), button);
    // Joined last, so the state set above does not come back to event() as a change.
    button->onChange()->ins(Ref<EventHdlr>(this));
}

void RadioGroup::del(Ref<RadioButtonInt> const& button)
{
    if (!button || !m_buttons || !m_buttons->remove(button))
        return;
    button->onChange()->del(Ref<EventHdlr>(this));
    if (m_selected != button)
        return;
    // The first remaining button takes over, and since m_selected already names it, event() has
    // nothing to switch off.
    m_selected = m_buttons->get(0);
    if (m_selected)
        m_selected->selected(true);
}

void RadioGroup::selectedAt(uint32_t position)
{
    Ref<RadioButtonInt> button = m_buttons ? m_buttons->get(position) : Ref<RadioButtonInt>();
    if (!button || button == m_selected)
        return;
    // Must come before the assignment: event() switches the old button off only while m_selected
    // still names it.
    button->selected(true);
    m_selected = button;
    if (m_channel)
        m_channel->fire(Ref<Event>(new RadioGroupEv(Ref<RadioGroup>(this), button)));
}

uint32_t RadioGroup::selectedAt()
{
    for (uint32_t i = 0; m_selected && i < m_buttons->count(); ++i) {
        if (m_buttons->get(i) == m_selected)
            return i;
    }
    return none;
}

void RadioGroup::event(Ref<EventNode> const& node, Ref<Event> const&)
{
    for (uint32_t i = 0; i < m_buttons->count(); ++i) {
        Ref<RadioButtonInt> button = m_buttons->get(i);
        if (button->onChange() != node)
            continue;
        if (button->selected() && button != m_selected) {
            Ref<RadioButtonInt> previous = m_selected;
            m_selected = button;
            if (previous)
                previous->selected(false);
        }
        return;
    }
}

Ref<EventNode> RadioGroup::onChange()
{
    return m_channel;
}
