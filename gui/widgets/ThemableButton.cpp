/*
 * Turns mouse, key and component events into the state of a push button drawn as one theme part.
 * event sorts the input: mouse events go to mouse, key events to spaceKey and the rest to
 * followComp, which answers whether a repaint is due. Both the input side and paint work on the
 * one m_state record, so what the theme draws is what the last event left there.
 */
#include "gui/widgets/ThemableButton.h"

#include "gui/base/CompImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/widgets/KeptString.h"
#include "gui/widgets/WidgetTheme.h"

namespace {
String* s_name = nullptr;
}

ThemableButton::ThemableButton(uint32_t part)
    : m_part(part)
{
    // Refs to this object are handed out below while create does not hold the button yet, so the
    // count is locked until the wiring is done.
    lockRef();
    m_comp = Comp::create();
    m_state = Ref<ThemeState>(new ThemeState());
    // If any piece is missing, m_complete stays false, the wiring is skipped and create answers an
    // empty Ref.
    m_complete = makeChannels() && m_comp && m_state;
    if (m_complete) {
        m_state->active = true;
        m_state->enabled = true;
        m_source = Ref<ButtonInt>(this);
        m_comp->setName(keptString(&s_name, "ThemableButton"));
        m_comp->setPainter(Ref<CompPainter>(this));
        m_comp->setSizer(Ref<CompSizer>(this));
        listen(m_comp, Ref<EventHdlr>(this));
    }
    unlockRef();
}

ThemableButton::~ThemableButton() = default;

Ref<ThemableButton> ThemableButton::create(uint32_t part)
{
    Ref<ThemableButton> button(new ThemableButton(part));
    if (!button || !button->m_complete)
        return Ref<ThemableButton>();
    return button;
}

void ThemableButton::paint(Ref<DrawSurface> const& surface, Rect)
{
    // The area asked for is ignored: the part is painted over the component's full size.
    themePaintWhole(m_part, surface, m_state, CompImpl::of(m_comp)->size());
}

void ThemableButton::size(Dim* out, uint32_t)
{
    *out = themePartSize(m_part);
}

void ThemableButton::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (Ref<MouseEv> pointer = MouseEv::cast(event)) {
        mouse(pointer->id(), pointer->pos(), pointer->button());
    } else if (Ref<KeyEv> typed = KeyEv::cast(event)) {
        spaceKey(typed->id() == KeyEv::press, typed->key());
    } else if (followComp(event)) {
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
        // A press while already pressed still asks for focus but does not call press a second
        // time.
        if (!m_state->pressed)
            press();
        return;
    case MouseEv::release:
        // release gets true when the mouse button is let go, and false when a drag leaves the
        // component.
        if (button == 0 && m_state->pressed)
            release(true);
        return;
    case MouseEv::drag: {
        // Both far edges count as inside.
        Dim const size = CompImpl::of(m_comp)->size();
        // With a width of 20, x = 20 is still inside and x = 21 is outside; negative positions are
        // ruled out before the casts to unsigned.
        bool const inside = pos.x >= 0 && pos.y >= 0 && uint32_t(pos.x) <= size.width && uint32_t(pos.y) <= size.height;
        // Dragging back in presses again only with focus, so a drag does not press a button that
        // is not focused.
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
    default:
        return;
    }
}

Ref<ButtonInt> ThemableButton::eventSource()
{
    return Ref<ButtonInt>(this);
}
