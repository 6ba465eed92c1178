#pragma once

#include "gui/base/Event.h"
#include "gui/widgets/ButtonInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Ref.h"

#include <cstdint>

// A push button went down, came up or was clicked.
class GUIWIDGETS_API ButtonEv : public Event {
public:
    enum : uint32_t { pressed = 0, released = 1, clicked = 2 };

    ButtonEv(uint32_t id, Ref<ButtonInt> button);
    ButtonEv(ButtonEv const& other);
    ButtonEv& operator=(ButtonEv const& other);
    ~ButtonEv() override;

    // The event as a ButtonEv, or empty when it is of another class.
    static Ref<ButtonEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    // Empty when the event names none.
    virtual Ref<ButtonInt> button();

private:
    Ref<ButtonInt> m_button;
};
