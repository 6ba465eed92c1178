#include "gui/widgets/ThemableButton.h"

#include "gui/base/ActiveEv.h"
#include "gui/base/CompImpl.h"
#include "gui/base/EnableEv.h"
#include "gui/base/FocusEv.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/KeptString.h"
#include "gui/widgets/WidgetTheme.h"

namespace {
String* s_name = nullptr;
uint32_t const spaceKey = 71;
}

ThemableButton::ThemableButton(uint32_t part)
    : m_part(part)
{
    lockRef();
    m_comp = Comp::create();
    m_state = Ref<ThemeState>(new ThemeState());
    m_press = EventNode::create();
    m_release = EventNode::create();
    m_click = EventNode::create();
    m_actionChannel = EventNode::create();
    if (isComplete()) {
        m_state->active = true;
        m_state->enabled = true;
        m_source = Ref<ButtonInt>(this);
        m_comp->setName(keptString(&s_name, "ThemableButton"));
        m_comp->setPainter(Ref<CompPainter>(this));
        m_comp->setSizer(Ref<CompSizer>(this));
        Ref<EventHdlr> handler(this);
        for (Ref<EventNode> const& channel :
             { m_comp->onKeyPress(), m_comp->onKeyRelease(), m_comp->onMousePress(), m_comp->onMouseRelease(),
               m_comp->onMouseDrag(), m_comp->onMouseEnter(), m_comp->onMouseLeave(), m_comp->onFocus(),
               m_comp->onActive(), m_comp->onEnable() })
            channel->ins(handler);
    }
    unlockRef();
}

ThemableButton::~ThemableButton() = default;

bool ThemableButton::isComplete() { return m_comp && m_state && m_press && m_release && m_click && m_actionChannel; }

Ref<ThemableButton> ThemableButton::create(uint32_t part)
{
    Ref<ThemableButton> button(new ThemableButton(part));
    if (!button || !button->isComplete())
        return Ref<ThemableButton>();
    return button;
}

Ref<Comp> ThemableButton::comp() { return m_comp; }
Ref<ActionEv> ThemableButton::action() { return m_action; }
void ThemableButton::action(Ref<ActionEv> const& action) { m_action = action; }
bool ThemableButton::pressed() { return m_state->pressed; }
void ThemableButton::setSource(Ref<ButtonInt> const& source) { m_source = source; }
Ref<EventNode> ThemableButton::onPress() { return m_press; }
Ref<EventNode> ThemableButton::onRelease() { return m_release; }
Ref<EventNode> ThemableButton::onClick() { return m_click; }
Ref<EventNode> ThemableButton::onAction() { return m_actionChannel; }

void ThemableButton::paint(Ref<DrawSurface> const& surface, Rect)
{
    m_state->size = CompImpl::of(m_comp)->size();
    m_state->pos = Point(0, 0);
    m_state->offset = Point(0, 0);
    if (Ref<CompTheme> part = themePart(m_part))
        part->paint(surface, m_state);
}

void ThemableButton::size(Dim* out, uint32_t)
{
    Ref<CompTheme> part = themePart(m_part);
    *out = part ? part->size() : Dim(0, 0);
}

void ThemableButton::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (Ref<MouseEv> pointer = MouseEv::cast(event)) {
        mouse(pointer->id(), pointer->pos(), pointer->button());
    } else if (Ref<KeyEv> typed = KeyEv::cast(event)) {
        key(typed->id() == KeyEv::press, typed->key());
    } else if (FocusEv::cast(event)) {
        m_state->focused = m_comp->hasFocus();
        if (!m_state->focused) {
            // Losing the focus lets go silently.
            m_state->pressed = false;
            m_state->hover = false;
        }
        repaint();
    } else if (ActiveEv::cast(event)) {
        m_state->active = m_comp->isActive();
        repaint();
    } else if (EnableEv::cast(event)) {
        m_state->enabled = m_comp->isEnabled();
        repaint();
    }
}

void ThemableButton::mouse(uint32_t id, Point pos, uint32_t button)
{
    switch (id) {
    case MouseEv::press:
        if (button != 0)
            return;
        m_comp->requestFocus();
        if (!m_state->pressed)
            press();
        return;
    case MouseEv::release:
        if (button == 0 && m_state->pressed)
            release(true);
        return;
    case MouseEv::drag: {
        // Both far edges count as inside.
        Dim const size = CompImpl::of(m_comp)->size();
        bool const inside = pos.x >= 0 && pos.y >= 0 && uint32_t(pos.x) <= size.width && uint32_t(pos.y) <= size.height;
        if (inside && !m_state->pressed && m_state->focused)
            press();
        else if (!inside && m_state->pressed)
            release(false);
        return;
    }
    case MouseEv::entered:
        m_state->hover = true;
        repaint();
        return;
    case MouseEv::left:
        m_state->hover = false;
        repaint();
        return;
    default: return;
    }
}

// Space held down repeats its press: only the first one counts, and only a
// release after a press clicks.
void ThemableButton::key(bool down, uint32_t code)
{
    if (code != spaceKey)
        return;
    if (down && !m_state->pressed)
        press();
    else if (!down && m_state->pressed)
        release(true);
}

void ThemableButton::press()
{
    m_state->pressed = true;
    repaint();
    fire(m_press, 0);
}

void ThemableButton::release(bool click)
{
    m_state->pressed = false;
    repaint();
    fire(m_release, 1);
    if (!click)
        return;
    fire(m_click, 2);
    m_actionChannel->fire(Ref<Event>(m_action));
}

void ThemableButton::fire(Ref<EventNode> const& channel, uint32_t id)
{
    channel->fire(Ref<Event>(new ButtonEv(id, Ref<ButtonInt>(this))));
}

void ThemableButton::repaint() { CompImpl::of(m_comp)->repaintAll(); }
