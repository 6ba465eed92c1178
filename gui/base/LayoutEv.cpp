#include "gui/base/LayoutEv.h"

#include "gui/base/Comp.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> LayoutEv::evType()
{
    return Ref<EvType>(classType(&s_type, "LayoutEv"));
}

LayoutEv::LayoutEv(uint32_t id, Ref<Comp> const& comp)
    : m_comp(comp)
{
    type(evType());
    Event::id(id);
}

LayoutEv::LayoutEv(LayoutEv const& other) = default;
LayoutEv& LayoutEv::operator=(LayoutEv const& other) = default;
LayoutEv::~LayoutEv() = default;

Ref<LayoutEv> LayoutEv::cast(Ref<Event> const& event)
{
    if (!event || !s_type || event->type().get() != s_type)
        return Ref<LayoutEv>();
    return Ref<LayoutEv>(static_cast<LayoutEv*>(event.get()));
}

Ref<Comp> LayoutEv::comp()
{
    return m_comp;
}
