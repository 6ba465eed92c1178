#include "gui/base/KeyEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> KeyEv::evType()
{
    return Ref<EvType>(classType(&s_type, "KeyEv"));
}

KeyEv::KeyEv(uint32_t id, uint32_t key, uint32_t flags, char chr, uint32_t timestamp)
    : m_key(key)
    , m_flags(flags)
    , m_chr(chr)
    , m_timestamp(timestamp)
{
    type(evType());
    Event::id(id);
}

KeyEv::KeyEv(KeyEv const& other) = default;
KeyEv& KeyEv::operator=(KeyEv const& other) = default;
KeyEv::~KeyEv() = default;

Ref<KeyEv> KeyEv::cast(Ref<Event> const& event)
{
    if (!event || !s_type || event->type().get() != s_type)
        return Ref<KeyEv>();
    return Ref<KeyEv>(static_cast<KeyEv*>(event.get()));
}

uint32_t KeyEv::key()
{
    return m_key;
}
uint32_t KeyEv::flags()
{
    return m_flags;
}
char KeyEv::chr()
{
    return m_chr;
}
bool KeyEv::consumed()
{
    return m_consumed;
}
void KeyEv::consumed(bool consumed)
{
    m_consumed = consumed;
}
uint32_t KeyEv::timestamp()
{
    return m_timestamp;
}
