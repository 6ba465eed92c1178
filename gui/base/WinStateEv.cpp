#include "gui/base/WinStateEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> WinStateEv::evType()
{
    return Ref<EvType>(classType(&s_type, "WinStateEv"));
}

WinStateEv::WinStateEv(uint32_t id, uint32_t winid)
    : m_winid(winid)
{
    type(evType());
    Event::id(id);
}

WinStateEv::WinStateEv(WinStateEv const& other) = default;
WinStateEv& WinStateEv::operator=(WinStateEv const& other) = default;
WinStateEv::~WinStateEv() = default;

Ref<WinStateEv> WinStateEv::cast(Ref<Event> const& event)
{
    if (!event || !s_type || event->type().get() != s_type)
        return Ref<WinStateEv>();
    return Ref<WinStateEv>(static_cast<WinStateEv*>(event.get()));
}

uint32_t WinStateEv::winid()
{
    return m_winid;
}
