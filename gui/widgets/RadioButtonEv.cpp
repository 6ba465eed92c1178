/*
 * Marks its events with one type object for the class, so that cast can recognise them by
 * comparing pointers.
 */
#include "gui/widgets/RadioButtonEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> RadioButtonEv::evType()
{
    return Ref<EvType>(classType(&s_type, "RadioButtonEvType"));
}

RadioButtonEv::RadioButtonEv(Ref<RadioButtonInt> button)
    : m_button(button)
{
    // This is the type that cast looks for.
    type(evType());
}

RadioButtonEv::RadioButtonEv(RadioButtonEv const& other) = default;
RadioButtonEv& RadioButtonEv::operator=(RadioButtonEv const& other) = default;
RadioButtonEv::~RadioButtonEv() = default;

Ref<RadioButtonEv> RadioButtonEv::cast(Ref<Event> const& event)
{
    EvType* type = evType().get();
    // The match is exact, which is what makes the static_cast below valid.
    if (!event || !type || event->type().get() != type)
        return Ref<RadioButtonEv>();
    return Ref<RadioButtonEv>(static_cast<RadioButtonEv*>(event.get()));
}

Ref<RadioButtonInt> RadioButtonEv::button()
{
    return m_button;
}
