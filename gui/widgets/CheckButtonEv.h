#pragma once

#include "gui/base/Event.h"
#include "gui/widgets/CheckButtonInt.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Ref.h"

#include <cstdint>

// A check button became selected or clear.
class GUIWIDGETS_API CheckButtonEv : public Event {
public:
    enum : uint32_t { selected = 0, cleared = 1 };

    CheckButtonEv(uint32_t id, Ref<CheckButtonInt> button);
    CheckButtonEv(CheckButtonEv const& other);
    CheckButtonEv& operator=(CheckButtonEv const& other);
    ~CheckButtonEv() override;

    // The event as a CheckButtonEv, or empty when it is of another class.
    static Ref<CheckButtonEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    // Empty when the event names none.
    virtual Ref<CheckButtonInt> button();

private:
    Ref<CheckButtonInt> m_button;
};
