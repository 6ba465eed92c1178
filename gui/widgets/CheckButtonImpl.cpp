#include "gui/widgets/CheckButtonImpl.h"

#include "gui/widgets/CheckButtonEv.h"
#include "gui/widgets/GuiwidgetsTheme.h"

CheckButtonImpl::CheckButtonImpl(Ref<ContainerInt> const& content, bool selected)
    : m_selected(selected)
    , m_content(content)
{
    lockRef();
    m_change = EventNode::create();
    m_complete = m_change && m_button.build(GuiwidgetsTheme::checkBox, selected, content, Ref<EventHdlr>(this));
    unlockRef();
}

CheckButtonImpl::~CheckButtonImpl() = default;

Ref<CheckButton> CheckButtonImpl::create(Ref<ContainerInt> const& content, bool selected)
{
    Ref<CheckButtonImpl> button(new CheckButtonImpl(content, selected));
    if (!button || !button->m_complete)
        return Ref<CheckButton>();
    return button;
}

Ref<Comp> CheckButtonImpl::comp()
{
    return m_button.comp;
}
Ref<EventNode> CheckButtonImpl::onChange()
{
    return m_change;
}
bool CheckButtonImpl::selected()
{
    return m_selected;
}

void CheckButtonImpl::selected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_button.showSelected(selected);
    m_change->fire(Ref<Event>(
        new CheckButtonEv(selected ? CheckButtonEv::selected : CheckButtonEv::cleared, Ref<CheckButtonInt>(this))));
}

// The toggle happens on the press; releases, moves and drags do nothing.
void CheckButtonImpl::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (m_button.triggered(event))
        selected(!m_selected);
    else
        m_button.follow(event);
}
