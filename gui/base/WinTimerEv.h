#pragma once

#include "gui/base/Event.h"
#include "gui/base/GuibaseApi.h"
#include "runtime/WeakRef.h"

class WinTimer;

// A timer ran out. The timer is held weakly.
class GUIBASE_API WinTimerEv : public Event {
public:
    explicit WinTimerEv(Ref<WinTimer> const& timer);
    WinTimerEv(WinTimerEv const& other);
    WinTimerEv& operator=(WinTimerEv const& other);
    ~WinTimerEv() override;

    static Ref<WinTimerEv> cast(Ref<Event> const& event);
    static Ref<EvType> evType();

    // Empty once the timer is gone.
    Ref<WinTimer> timer();

private:
    WeakRef<WinTimer> m_timer;
};
