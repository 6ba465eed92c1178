#include "gui/widgets/CheckButtonEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> CheckButtonEv::evType()
{
    return Ref<EvType>(classType(&s_type, "CheckButtonEvType"));
}

CheckButtonEv::CheckButtonEv(uint32_t id, Ref<CheckButtonInt> button)
    : m_button(button)
{
    type(evType());
    this->id(id);
}

CheckButtonEv::CheckButtonEv(CheckButtonEv const& other) = default;
CheckButtonEv& CheckButtonEv::operator=(CheckButtonEv const& other) = default;
CheckButtonEv::~CheckButtonEv() = default;

Ref<CheckButtonEv> CheckButtonEv::cast(Ref<Event> const& event)
{
    EvType* type = evType().get();
    if (!event || !type || event->type().get() != type)
        return Ref<CheckButtonEv>();
    return Ref<CheckButtonEv>(static_cast<CheckButtonEv*>(event.get()));
}

Ref<CheckButtonInt> CheckButtonEv::button()
{
    return m_button;
}
