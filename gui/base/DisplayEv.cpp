#include "gui/base/DisplayEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> DisplayEv::evType()
{
    return Ref<EvType>(classType(&s_type, "DisplayEv"));
}

DisplayEv::DisplayEv()
{
    type(evType());
}
DisplayEv::DisplayEv(DisplayEv const& other) = default;
DisplayEv& DisplayEv::operator=(DisplayEv const& other) = default;
DisplayEv::~DisplayEv() = default;

Ref<DisplayEv> DisplayEv::cast(Ref<Event> const& event)
{
    if (!event || !s_type || event->type().get() != s_type)
        return Ref<DisplayEv>();
    return Ref<DisplayEv>(static_cast<DisplayEv*>(event.get()));
}
