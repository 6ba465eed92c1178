#include "gui/base/EnableEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> EnableEv::evType()
{
    return Ref<EvType>(classType(&s_type, "EnableEv"));
}

EnableEv::EnableEv(uint32_t id, Ref<ContainerInt> const& comp)
    : m_comp(comp)
{
    type(evType());
    Event::id(id);
}

EnableEv::EnableEv(EnableEv const& other) = default;
EnableEv& EnableEv::operator=(EnableEv const& other) = default;
EnableEv::~EnableEv() = default;

Ref<EnableEv> EnableEv::cast(Ref<Event> const& event)
{
    if (!event || !s_type || event->type().get() != s_type)
        return Ref<EnableEv>();
    return Ref<EnableEv>(static_cast<EnableEv*>(event.get()));
}

Ref<ContainerInt> EnableEv::comp()
{
    return m_comp.lock();
}
