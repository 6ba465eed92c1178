#pragma once

#include "gui/base/Comp.h"
#include "gui/base/ContainerInt.h"
#include "gui/base/EventHdlr.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// The last screen on the system's own medium: tells the user to switch the
// machine off or to restart it, and asks for the restart on Ctrl+Alt+Delete.
class EndScreen : public Object, public virtual ContainerInt, public EventHdlr {
public:
    // Empty when the component cannot be made.
    static Ref<EndScreen> create();
    ~EndScreen() override;

    Ref<Comp> comp() override;
    // Key presses that reach the screen.
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

    // The system's restart request.
    static constexpr uint32_t restartCommand = 0x4000;

private:
    EndScreen() = default;
    void build();

    Ref<Comp> m_comp;
};
