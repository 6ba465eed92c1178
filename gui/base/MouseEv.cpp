#include "gui/base/MouseEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> MouseEv::evType()
{
    return Ref<EvType>(classType(&s_type, "MouseEv"));
}

MouseEv::MouseEv(uint32_t id, Point pos, Point motion, uint32_t button, uint32_t timestamp)
    : m_pos(pos)
    , m_motion(motion)
    , m_button(button)
    , m_timestamp(timestamp)
{
    type(evType());
    Event::id(id);
}

MouseEv::MouseEv(uint32_t id, Point pos, Point motion, uint32_t timestamp)
    : MouseEv(id, pos, motion, 0, timestamp)
{
}

MouseEv::MouseEv(uint32_t id, uint32_t timestamp)
    : MouseEv(id, Point(), Point(), 0, timestamp)
{
}

MouseEv::MouseEv(MouseEv const& other) = default;
MouseEv& MouseEv::operator=(MouseEv const& other) = default;
MouseEv::~MouseEv() = default;

Ref<MouseEv> MouseEv::cast(Ref<Event> const& event)
{
    if (!event || !s_type || event->type().get() != s_type)
        return Ref<MouseEv>();
    return Ref<MouseEv>(static_cast<MouseEv*>(event.get()));
}

uint32_t MouseEv::button()
{
    return m_button;
}
Point MouseEv::pos()
{
    return m_pos;
}
Point MouseEv::motion()
{
    return m_motion;
}
uint32_t MouseEv::timestamp()
{
    return m_timestamp;
}
