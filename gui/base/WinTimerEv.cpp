#include "gui/base/WinTimerEv.h"

#include "gui/base/WinTimer.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> WinTimerEv::evType()
{
    return Ref<EvType>(classType(&s_type, "WinTimerEv"));
}

WinTimerEv::WinTimerEv(Ref<WinTimer> const& timer)
    : m_timer(timer)
{
    type(evType());
}

WinTimerEv::WinTimerEv(WinTimerEv const& other) = default;
WinTimerEv& WinTimerEv::operator=(WinTimerEv const& other) = default;
WinTimerEv::~WinTimerEv() = default;

Ref<WinTimerEv> WinTimerEv::cast(Ref<Event> const& event)
{
    if (!event || !s_type || event->type().get() != s_type)
        return Ref<WinTimerEv>();
    return Ref<WinTimerEv>(static_cast<WinTimerEv*>(event.get()));
}

Ref<WinTimer> WinTimerEv::timer()
{
    return m_timer.lock();
}
