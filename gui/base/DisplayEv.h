#pragma once

#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"

// The display changed (mode or layout of the screen).
class GUIBASE_API DisplayEv : public Event {
public:
    DisplayEv();
    DisplayEv(DisplayEv const& other);
    DisplayEv& operator=(DisplayEv const& other);
    ~DisplayEv() override;

    static Ref<DisplayEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();
};
