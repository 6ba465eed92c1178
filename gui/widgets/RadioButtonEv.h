#pragma once

#include "gui/base/Event.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "gui/widgets/RadioButtonInt.h"
#include "runtime/Ref.h"

#include <cstdint>

// A radio button changed its state.
class GUIWIDGETS_API RadioButtonEv : public Event {
public:
    explicit RadioButtonEv(Ref<RadioButtonInt> button);
    RadioButtonEv(RadioButtonEv const& other);
    RadioButtonEv& operator=(RadioButtonEv const& other);
    ~RadioButtonEv() override;

    // The event as a RadioButtonEv, or empty when it is of another class.
    static Ref<RadioButtonEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    // Empty when the event names none.
    virtual Ref<RadioButtonInt> button();

private:
    Ref<RadioButtonInt> m_button;
};
