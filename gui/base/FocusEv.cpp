#include "gui/base/FocusEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> FocusEv::evType()
{
    return Ref<EvType>(classType(&s_type, "FocusEv"));
}

FocusEv::FocusEv(uint32_t id, Ref<ContainerInt> const& comp)
    : m_comp(comp)
{
    type(evType());
    Event::id(id);
}

FocusEv::FocusEv(FocusEv const& other) = default;
FocusEv& FocusEv::operator=(FocusEv const& other) = default;
FocusEv::~FocusEv() = default;

Ref<FocusEv> FocusEv::cast(Ref<Event> const& event)
{
    if (!event || !s_type || event->type().get() != s_type)
        return Ref<FocusEv>();
    return Ref<FocusEv>(static_cast<FocusEv*>(event.get()));
}

Ref<ContainerInt> FocusEv::comp()
{
    return m_comp.lock();
}
