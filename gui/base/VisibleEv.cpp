#include "gui/base/VisibleEv.h"

#include "gui/base/Comp.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> VisibleEv::evType()
{
    return Ref<EvType>(classType(&s_type, "VisibleEv"));
}

VisibleEv::VisibleEv(uint32_t id, Ref<Comp> const& comp)
    : m_comp(comp)
{
    type(evType());
    Event::id(id);
}

VisibleEv::VisibleEv(VisibleEv const& other) = default;
VisibleEv& VisibleEv::operator=(VisibleEv const& other) = default;
VisibleEv::~VisibleEv() = default;

Ref<VisibleEv> VisibleEv::cast(Ref<Event> const& event)
{
    if (!event || !s_type || event->type().get() != s_type)
        return Ref<VisibleEv>();
    return Ref<VisibleEv>(static_cast<VisibleEv*>(event.get()));
}

Ref<Comp> VisibleEv::comp()
{
    return m_comp.lock();
}
