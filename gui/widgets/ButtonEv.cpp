/*
 * Carries a button event's id and button, and recognises such events by their type object, which
 * the constructor sets and cast compares.
 */
#include "gui/widgets/ButtonEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> ButtonEv::evType()
{
    return Ref<EvType>(classType(&s_type, "ButtonEvType"));
}

ButtonEv::ButtonEv(uint32_t id, Ref<ButtonInt> button)
    : m_button(button)
{
    type(evType());
    this->id(id);
}

ButtonEv::ButtonEv(ButtonEv const& other) = default;
ButtonEv& ButtonEv::operator=(ButtonEv const& other) = default;
ButtonEv::~ButtonEv() = default;

Ref<ButtonEv> ButtonEv::cast(Ref<Event> const& event)
{
    EvType* type = evType().get();
    // Only the very same type object matches, and the unchecked downcast below relies on that.
    if (!event || !type || event->type().get() != type)
        return Ref<ButtonEv>();
    return Ref<ButtonEv>(static_cast<ButtonEv*>(event.get()));
}

Ref<ButtonInt> ButtonEv::button()
{
    return m_button;
}
