#include "gui/base/ActiveEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> ActiveEv::evType()
{
    return Ref<EvType>(classType(&s_type, "ActiveEv"));
}

ActiveEv::ActiveEv(uint32_t id, Ref<ContainerInt> const& comp)
    : m_comp(comp)
{
    type(evType());
    Event::id(id);
}

ActiveEv::ActiveEv(ActiveEv const& other) = default;
ActiveEv& ActiveEv::operator=(ActiveEv const& other) = default;
ActiveEv::~ActiveEv() = default;

Ref<ActiveEv> ActiveEv::cast(Ref<Event> const& event)
{
    if (!event || !s_type || event->type().get() != s_type)
        return Ref<ActiveEv>();
    return Ref<ActiveEv>(static_cast<ActiveEv*>(event.get()));
}

Ref<ContainerInt> ActiveEv::comp()
{
    return m_comp.lock();
}
