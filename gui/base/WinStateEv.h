#pragma once

#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"

#include <cstdint>

// A change of state of one of the application's windows, told by the window group.
class GUIBASE_API WinStateEv : public Event {
public:
    WinStateEv(uint32_t id, uint32_t winid);
    WinStateEv(WinStateEv const& other);
    WinStateEv& operator=(WinStateEv const& other);
    ~WinStateEv() override;

    static Ref<WinStateEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    uint32_t winid();

private:
    uint32_t m_winid;
};
