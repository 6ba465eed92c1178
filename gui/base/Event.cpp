#include "gui/base/Event.h"

Event::Event() = default;

Event::Event(Event const& other)
    : Object(other)
    , m_type(other.m_type)
    , m_id(other.m_id)
{
}

Event& Event::operator=(Event const& other)
{
    m_type = other.m_type;
    m_id = other.m_id;
    return *this;
}

Event::~Event() = default;

void Event::id(uint32_t id)
{
    m_id = id;
}
uint32_t Event::id()
{
    return m_id;
}
void Event::type(Ref<EvType> type)
{
    m_type = type;
}
Ref<EvType> Event::type()
{
    return m_type;
}

EvType* Event::classType(EvType** slot, char const* name)
{
    if (!*slot) {
        Ref<EvType> made = EvType::create(String::create(name));
        if (made) {
            made->incRef(); // kept for the life of the process
            *slot = made.get();
        }
    }
    return *slot;
}
