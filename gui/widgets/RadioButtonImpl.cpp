#include "gui/widgets/RadioButtonImpl.h"

#include "gui/base/ActiveEv.h"
#include "gui/base/CompImpl.h"
#include "gui/base/EnableEv.h"
#include "gui/base/FocusEv.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/widgets/GuiwidgetsTheme.h"
#include "gui/widgets/RadioButtonEv.h"
#include "platform/oslayout/HLayout.h"

namespace {
uint32_t const spaceKey = 71;
}

RadioButtonImpl::RadioButtonImpl(Ref<ContainerInt> const& content)
    : m_content(content)
{
    lockRef();
    m_comp = Comp::create();
    m_change = EventNode::create();
    m_state = Ref<ThemeState>(new ThemeState());
    if (m_comp && m_change && m_state) {
        m_comp->setLayout(HLayout::create());
        m_comp->setTransparent(true);
        m_comp->setFocusable(true);
        CompImpl* item = CompImpl::of(m_comp);
        item->setAlignment(3, 5);
        item->setSpacing(4, 4);
        m_state->enabled = true;
        m_mark = ThemableComp::create(GuiwidgetsTheme::radioMark, m_state);
        if (m_mark) {
            m_comp->ins(m_mark);
            if (m_content)
                m_comp->ins(m_content);
            Ref<EventHdlr> handler(this);
            for (Ref<EventNode> const& channel :
                 { m_comp->onKeyPress(), m_comp->onMousePress(), m_comp->onMouseEnter(), m_comp->onMouseLeave(),
                   m_comp->onActive(), m_comp->onEnable(), m_comp->onFocus() })
                channel->ins(handler);
        }
    }
    unlockRef();
}

RadioButtonImpl::~RadioButtonImpl() = default;

bool RadioButtonImpl::isComplete() { return m_comp && m_change && m_state && m_mark; }

Ref<RadioButton> RadioButtonImpl::create(Ref<ContainerInt> const& content)
{
    Ref<RadioButtonImpl> button(new RadioButtonImpl(content));
    if (!button || !button->isComplete())
        return Ref<RadioButton>();
    return button;
}

Ref<Comp> RadioButtonImpl::comp() { return m_comp; }
bool RadioButtonImpl::selected() { return m_selected; }
Ref<EventNode> RadioButtonImpl::onChange() { return m_change; }

void RadioButtonImpl::selected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_state->selected = selected;
    showState();
    m_change->fire(Ref<Event>(new RadioButtonEv(Ref<RadioButtonInt>(this))));
}

void RadioButtonImpl::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (Ref<MouseEv> pointer = MouseEv::cast(event)) {
        switch (pointer->id()) {
        case MouseEv::press:
            if (!m_comp->isEnabled())
                return;
            m_comp->requestFocus();
            selected(true);
            return;
        case MouseEv::entered:
        case MouseEv::left:
            m_state->hover = pointer->id() == MouseEv::entered;
            showState();
            return;
        default: return;
        }
    }
    if (Ref<KeyEv> typed = KeyEv::cast(event)) {
        if (typed->id() == KeyEv::press && typed->key() == spaceKey && m_comp->isEnabled())
            selected(true);
        return;
    }
    if (FocusEv::cast(event))
        m_state->focused = m_comp->hasFocus();
    else if (ActiveEv::cast(event))
        m_state->active = m_comp->isActive();
    else if (EnableEv::cast(event))
        m_state->enabled = m_comp->isEnabled();
    else
        return;
    showState();
}

void RadioButtonImpl::showState()
{
    m_mark->setState(m_state);
    CompImpl::of(m_mark)->repaintAll();
}
