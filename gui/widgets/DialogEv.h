#pragma once

#include "gui/base/Event.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// The choice made in a dialog (its id), with the value entered where there is one.
class GUIWIDGETS_API DialogEv : public Event {
public:
    DialogEv(Ref<Object> dialog, uint32_t id);
    DialogEv(Ref<Object> dialog, uint32_t id, Ref<String> value);
    DialogEv(DialogEv const& other);
    DialogEv& operator=(DialogEv const& other);
    ~DialogEv() override;

    // The event as a DialogEv, or empty when it is of another class.
    static Ref<DialogEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    virtual Ref<Object> dialog();
    // Empty when the dialog gave no value.
    virtual Ref<String> value();

private:
    Ref<Object> m_dialog;
    Ref<String> m_value;
};
