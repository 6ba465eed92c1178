#include "gui/base/InputEv.h"

#include "gui/base/Frame.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> InputEv::evType()
{
    return Ref<EvType>(classType(&s_type, "InputEv"));
}

InputEv::InputEv(uint32_t id, Ref<Frame> const& frame)
    : m_frame(frame)
{
    type(evType());
    Event::id(id);
}

InputEv::InputEv(InputEv const& other) = default;
InputEv& InputEv::operator=(InputEv const& other) = default;
InputEv::~InputEv() = default;

Ref<InputEv> InputEv::cast(Ref<Event> const& event)
{
    if (!event || !s_type || event->type().get() != s_type)
        return Ref<InputEv>();
    return Ref<InputEv>(static_cast<InputEv*>(event.get()));
}

Ref<Frame> InputEv::frame()
{
    return m_frame.lock();
}
