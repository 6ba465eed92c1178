#pragma once

#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"
#include "runtime/String.h"

// A command of a widget (a button pressed, a menu entry chosen).
class GUIBASE_API ActionEv : public Event {
public:
    ActionEv();
    explicit ActionEv(Ref<String> cmd);
    ActionEv(ActionEv const& other);
    ActionEv& operator=(ActionEv const& other);
    ~ActionEv() override;

    // The event as an ActionEv, or empty when it is of another class.
    static Ref<ActionEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    Ref<String> cmd();

private:
    Ref<String> m_cmd;
};
