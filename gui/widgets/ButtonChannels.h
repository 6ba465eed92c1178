#pragma once

#include "gui/base/EventNode.h"
#include "gui/widgets/ButtonInt.h"
#include "runtime/Ref.h"

#include <cstdint>

// The press, release, click and action channels and the action event of a push
// button, with the ButtonInt operations that hand them out. Push buttons derive
// from it beside their public class.
class ButtonChannels : public virtual ButtonInt {
public:
    Ref<ActionEv> action() override;
    void action(Ref<ActionEv> const& action) override;
    Ref<EventNode> onPress() override;
    Ref<EventNode> onRelease() override;
    Ref<EventNode> onClick() override;
    Ref<EventNode> onAction() override;

protected:
    // False when memory is short.
    bool makeChannels();
    // A ButtonEv of that id (0 pressed, 1 released, 2 clicked) on its channel.
    void fireButton(uint32_t id, Ref<ButtonInt> const& source);
    // The stored action event on the action channel; nothing when there is none.
    void fireAction();

private:
    Ref<EventNode> m_channels[4];
    Ref<ActionEv> m_action;
};
