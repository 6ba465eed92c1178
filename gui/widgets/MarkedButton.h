#pragma once

#include "gui/base/Comp.h"
#include "gui/base/ContainerInt.h"
#include "gui/base/Event.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/ThemableComp.h"
#include "gui/widgets/ThemeState.h"
#include "runtime/Ref.h"

#include <cstdint>

// The part check and radio buttons share: a transparent, focusable component
// holding a themed mark and then the content, and the state record the mark
// shows. The owner keeps its own selected state and change channel.
class MarkedButton {
public:
    // Builds the component and the mark of that theme part and listens to the
    // component with the handler. False when memory is short.
    bool build(uint32_t part, bool selected, Ref<ContainerInt> const& content, Ref<EventHdlr> const& handler);

    // A press of any mouse button (which also takes the focus) or of Space
    // while the component is enabled.
    bool triggered(Ref<Event> const& event);
    // Follows the pointer's hover, the focus, activity and enabling of the
    // component on the mark, also while disabled; false for other events.
    bool follow(Ref<Event> const& event);
    void showSelected(bool selected);

    Ref<Comp> comp;
    Ref<ThemeState> state;
    Ref<ThemableComp> mark;

private:
    // Hands the mark the state record and has it drawn again.
    void show();
};
