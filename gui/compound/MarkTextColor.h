#pragma once

#include "gui/base/Comp.h"
#include "gui/base/Event.h"
#include "gui/widgets/Label.h"

// The text colour of a check or radio button that follows its state: black,
// white while the pointer is over it or it has the focus, blue-grey while disabled.
namespace MarkTextColor {

constexpr uint32_t normal = 0x000000;
constexpr uint32_t lit = 0xFFFFFF;
constexpr uint32_t disabled = 0x5080B0;

// Sets the label's colour for an enable, focus or pointer event of the button's component.
void follow(Ref<Event> const& event, Ref<Comp> const& button, Ref<Label> const& label);

// Subscribes the handler to the button's enable, focus, enter and leave channels.
void listen(Ref<Comp> const& button, Ref<EventHdlr> const& handler);

}
