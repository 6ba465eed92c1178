#pragma once

#include "gui/base/Comp.h"
#include "gui/base/CompPainter.h"
#include "gui/base/CompSizer.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/ButtonInt.h"
#include "gui/widgets/ThemeState.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/WeakRef.h"

#include <cstdint>

// A push button whose whole look is one theme part (drop-down and scroll bar
// arrows). It follows the primary mouse button and Space and raises pressed,
// released and clicked events, then its action event, after each click.
class ThemableButton : public Object,
                       public virtual ButtonInt,
                       public CompPainter,
                       public CompSizer,
                       public EventHdlr {
public:
    // Empty Ref when memory is short.
    static Ref<ThemableButton> create(uint32_t part);
    ~ThemableButton() override;

    Ref<Comp> comp() override;
    Ref<ActionEv> action() override;
    void action(Ref<ActionEv> const& action) override;
    bool pressed() override;
    // Kept, but the events always carry this button.
    void setSource(Ref<ButtonInt> const& source) override;
    Ref<EventNode> onPress() override;
    Ref<EventNode> onRelease() override;
    Ref<EventNode> onClick() override;
    Ref<EventNode> onAction() override;

    void paint(Ref<DrawSurface> const& surface, Rect area) override;
    void size(Dim* out, uint32_t kind) override;
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    explicit ThemableButton(uint32_t part);
    bool isComplete();
    void mouse(uint32_t id, Point pos, uint32_t button);
    void key(bool down, uint32_t code);
    void press();
    // Up again; with the click and the action when the press ended on the button.
    void release(bool click);
    void fire(Ref<EventNode> const& channel, uint32_t id);
    void repaint();

    Ref<Comp> m_comp;
    Ref<ThemeState> m_state;
    uint32_t m_part;
    Ref<EventNode> m_press;
    Ref<EventNode> m_release;
    Ref<EventNode> m_click;
    Ref<EventNode> m_actionChannel;
    Ref<ActionEv> m_action;
    WeakRef<ButtonInt> m_source;
};
