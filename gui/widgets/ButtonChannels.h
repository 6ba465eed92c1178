#pragma once

#include "gui/base/Comp.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/EventNode.h"
#include "gui/widgets/ButtonInt.h"
#include "gui/widgets/ThemeState.h"
#include "runtime/Ref.h"
#include "runtime/WeakRef.h"

#include <cstdint>

// The press, release, click and action channels and the action event of a push
// button, with the ButtonInt operations that hand them out, and the up and down
// steps every push button takes. Push buttons derive from it beside their public
// class and keep their component and look in it.
class ButtonChannels : public virtual ButtonInt {
public:
    Ref<Comp> comp() override;
    bool pressed() override;
    void setSource(Ref<ButtonInt> const& source) override;
    Ref<ActionEv> action() override;
    void action(Ref<ActionEv> const& action) override;
    Ref<EventNode> onPress() override;
    Ref<EventNode> onRelease() override;
    Ref<EventNode> onClick() override;
    Ref<EventNode> onAction() override;

    // Adds handler to the ten component channels a push button listens to:
    // keys, pointer, focus, active and enable.
    static void listen(Ref<Comp> const& comp, Ref<EventHdlr> const& handler);

protected:
    // False when memory is short.
    bool makeChannels();
    // The button its events carry, asked for again at each event.
    virtual Ref<ButtonInt> eventSource() = 0;
    // A ButtonEv of that id on its channel (the channels go in the order of the ids).
    void fireButton(uint32_t id);
    // The stored action event on the action channel; nothing when there is none.
    void fireAction();

    // Down: pressed set, the component repainted, the pressed event fired.
    void press();
    // Up again: released fired, then clicked and the action when click is set.
    void release(bool click);
    // Space held down repeats its press: only the first one counts, and only a
    // release after a press clicks. Other keys are left alone.
    void spaceKey(bool down, uint32_t code);
    // Focus, active and enable events go to the state; losing the focus lets go
    // silently. True for those events; the caller repaints.
    bool followComp(Ref<Event> const& event);
    void repaint();

    Ref<Comp> m_comp;
    Ref<ThemeState> m_state;
    WeakRef<ButtonInt> m_source;

private:
    Ref<EventNode> m_channels[4];
    Ref<ActionEv> m_action;
};
