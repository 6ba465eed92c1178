/*
 * Joins a component, its theme and the shared button channels into a working push button. The
 * constructor sets up the component and registers the object as its painter and handler; create
 * hands it out only when complete. Events then arrive at event, which sorts them into pointer, key
 * and component changes, and these change the state that paint gives to the theme.
 */
#include "gui/widgets/ButtonImpl.h"

#include "gui/base/ActiveEv.h"
#include "gui/base/CompImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"

ButtonImpl::ButtonImpl(Ref<CompTheme> const& theme)
{
    // Refs to this object are made below while no caller holds one yet, so they all have to lie
    // between lockRef and unlockRef.
    lockRef();
    m_theme = theme;
    m_source = Ref<ButtonInt>(this);
    m_comp = Comp::create();
    m_state = Ref<ThemeState>(new ThemeState());
    m_complete = makeChannels() && m_comp && m_state;
    if (m_complete) {
        m_comp->setFocusable(true);
        CompImpl* item = CompImpl::of(m_comp);
        if (m_theme) {
            m_comp->setPainter(Ref<CompPainter>(this));
            m_theme->insets(m_borders[0], m_borders[1], m_borders[2], m_borders[3]);
            // The theme gives left, right, top, bottom, but the values are passed on as left, top,
            // right, bottom: borders of 1, 2, 3, 4 go in as 1, 3, 2, 4.
            item->setInsets(m_borders[0], m_borders[2], m_borders[1], m_borders[3]);
        }
        item->setAlignment(Align::centre, Align::middle);
        item->setSpacing(2, 2);
        item->setExpand(true, true);
        m_comp->setLayout(HLayout::create());
        item->setStretch(1, 1);
        listen(m_comp, Ref<EventHdlr>(this));
        m_state->enabled = true;
    }
    unlockRef();
}

ButtonImpl::~ButtonImpl() = default;

Ref<Button> ButtonImpl::create(Ref<CompTheme> const& theme)
{
    Ref<ButtonImpl> button(new ButtonImpl(theme));
    if (!button || !button->m_complete)
        return Ref<Button>();
    return button;
}

void ButtonImpl::paint(Ref<DrawSurface> const& surface, Rect)
{
    // Taken afresh at each paint, so the theme draws at the component's current size.
    m_state->size = CompImpl::of(m_comp)->size();
    if (m_theme)
        m_theme->paint(surface, m_state);
}

void ButtonImpl::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (Ref<MouseEv> pointer = MouseEv::cast(event)) {
        mouse(pointer->id(), pointer->pos(), pointer->button());
    } else if (Ref<KeyEv> typed = KeyEv::cast(event)) {
        if (m_comp->isEnabled())
            spaceKey(typed->id() == KeyEv::press, typed->key());
    } else if (followComp(event)) {
        // An inactive button shows no focus.
        if (ActiveEv::cast(event))
            m_state->focused = m_state->active && m_comp->hasFocus();
        // Repainted only here, after the focus has been corrected for an inactive button.
        repaint();
    }
}

void ButtonImpl::mouse(uint32_t id, Point pos, uint32_t button)
{
    switch (id) {
    case MouseEv::press:
        if (!m_comp->isEnabled())
            return;
        // Any pointer button brings the focus, but only button 0 pushes the button down.
        m_comp->requestFocus();
        if (!m_state->pressed && button == 0)
            press();
        return;
    case MouseEv::release:
        if (!m_comp->isEnabled() || !m_state->pressed || button != 0)
            return;
        // Letting go outside still fires released, but no clicked event and no action.
        release(inside(pos));
        return;
    // Dragging out of a pressed button lets it go without a click, and dragging back in pushes it
    // down again if it has the focus. Press, drag out, drag in and release inside thus fire
    // pressed, released, pressed, released, clicked.
    case MouseEv::drag:
        if (!m_comp->isEnabled())
            return;
        if (!inside(pos)) {
            if (m_state->pressed) {
                m_state->hover = false;
                release(false);
            }
        } else if (!m_state->pressed && m_state->focused) {
            m_state->hover = true;
            press();
        }
        return;
    case MouseEv::entered:
        m_state->hover = true;
        repaint();
        return;
    case MouseEv::left:
        m_state->hover = false;
        repaint();
        // Leaving with the primary button down lets go without an event.
        if (m_state->pressed && button == 0) {
            // With pressed cleared, a later release of the pointer button is ignored unless a drag
            // has pushed the button down again.
            m_state->pressed = false;
            repaint();
        }
        return;
    default:
        return;
    }
}

bool ButtonImpl::inside(Point pos)
{
    Dim const size = CompImpl::of(m_comp)->size();
    // The far edges are outside: at a width of 20, x from 0 to 19 counts and 20 does not. The sign
    // tests come first, so no negative value is cast to unsigned.
    return pos.x >= 0 && pos.y >= 0 && uint32_t(pos.x) < size.width && uint32_t(pos.y) < size.height;
}

// The events name the object the source names at the time, empty once it died.
Ref<ButtonInt> ButtonImpl::eventSource()
{
    return m_source.lock();
}
