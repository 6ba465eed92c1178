#include "gui/widgets/CheckButtonImpl.h"

#include "gui/base/ActiveEv.h"
#include "gui/base/CompImpl.h"
#include "gui/base/EnableEv.h"
#include "gui/base/FocusEv.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/widgets/CheckButtonEv.h"
#include "gui/widgets/GuiwidgetsTheme.h"
#include "platform/oslayout/HLayout.h"

namespace {
uint32_t const spaceKey = 71;
}

CheckButtonImpl::CheckButtonImpl(Ref<ContainerInt> const& content, bool selected)
    : m_selected(selected)
    , m_content(content)
{
    lockRef();
    m_comp = Comp::create();
    m_change = EventNode::create();
    m_state = Ref<ThemeState>(new ThemeState());
    if (m_comp && m_change && m_state) {
        m_comp->setTransparent(true);
        m_comp->setLayout(HLayout::create());
        CompImpl* item = CompImpl::of(m_comp);
        item->setAlignment(3, 5);
        item->setSpacing(4, 4);
        m_comp->setFocusable(true);
        m_state->enabled = true;
        m_state->selected = selected;
        m_box = ThemableComp::create(GuiwidgetsTheme::checkBox, m_state);
        if (m_box) {
            m_comp->ins(m_box);
            if (m_content)
                m_comp->ins(m_content);
            Ref<EventHdlr> handler(this);
            for (Ref<EventNode> const& channel :
                 { m_comp->onKeyPress(), m_comp->onMousePress(), m_comp->onMouseRelease(), m_comp->onMouseEnter(),
                   m_comp->onMouseLeave(), m_comp->onFocus(), m_comp->onEnable(), m_comp->onActive() })
                channel->ins(handler);
        }
    }
    unlockRef();
}

CheckButtonImpl::~CheckButtonImpl() = default;

bool CheckButtonImpl::isComplete() { return m_comp && m_change && m_state && m_box; }

Ref<CheckButton> CheckButtonImpl::create(Ref<ContainerInt> const& content, bool selected)
{
    Ref<CheckButtonImpl> button(new CheckButtonImpl(content, selected));
    if (!button || !button->isComplete())
        return Ref<CheckButton>();
    return button;
}

Ref<Comp> CheckButtonImpl::comp() { return m_comp; }
Ref<EventNode> CheckButtonImpl::onChange() { return m_change; }
bool CheckButtonImpl::selected() { return m_selected; }

void CheckButtonImpl::selected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_state->selected = selected;
    showState();
    m_change->fire(Ref<Event>(new CheckButtonEv(selected ? 0 : 1, Ref<CheckButtonInt>(this))));
}

void CheckButtonImpl::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (Ref<MouseEv> pointer = MouseEv::cast(event)) {
        switch (pointer->id()) {
        case MouseEv::press:
            if (!m_comp->isEnabled())
                return;
            m_comp->requestFocus();
            selected(!m_selected);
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
            selected(!m_selected);
        return;
    }
    if (EnableEv::cast(event))
        m_state->enabled = m_comp->isEnabled();
    else if (ActiveEv::cast(event))
        m_state->active = m_comp->isActive();
    else if (FocusEv::cast(event))
        m_state->focused = m_comp->hasFocus();
    else
        return;
    showState();
}

void CheckButtonImpl::showState()
{
    m_box->setState(m_state);
    CompImpl::of(m_box)->repaintAll();
}
