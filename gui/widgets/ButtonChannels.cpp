#include "gui/widgets/ButtonChannels.h"

#include "gui/widgets/ButtonEv.h"

Ref<ActionEv> ButtonChannels::action() { return m_action; }
void ButtonChannels::action(Ref<ActionEv> const& action) { m_action = action; }
Ref<EventNode> ButtonChannels::onPress() { return m_channels[0]; }
Ref<EventNode> ButtonChannels::onRelease() { return m_channels[1]; }
Ref<EventNode> ButtonChannels::onClick() { return m_channels[2]; }
Ref<EventNode> ButtonChannels::onAction() { return m_channels[3]; }

bool ButtonChannels::makeChannels()
{
    for (Ref<EventNode>& channel : m_channels) {
        channel = EventNode::create();
        if (!channel)
            return false;
    }
    return true;
}

void ButtonChannels::fireButton(uint32_t id, Ref<ButtonInt> const& source)
{
    m_channels[id]->fire(Ref<Event>(new ButtonEv(id, source)));
}

void ButtonChannels::fireAction()
{
    if (m_action)
        m_channels[3]->fire(Ref<Event>(m_action));
}
