/*
 * Builds the event that names a radio group and its newly selected button; evType supplies the
 * type that the constructor stamps on it and receivers compare.
 */
#include "gui/widgets/RadioGroupEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> RadioGroupEv::evType()
{
    return Ref<EvType>(classType(&s_type, "RadioGroupEv"));
}

RadioGroupEv::RadioGroupEv(Ref<RadioGroup> group, Ref<RadioButtonInt> button)
    : m_group(group)
    , m_button(button)
{
    type(evType());
}

RadioGroupEv::RadioGroupEv(RadioGroupEv const& other) = default;
RadioGroupEv& RadioGroupEv::operator=(RadioGroupEv const& other) = default;
RadioGroupEv::~RadioGroupEv() = default;

Ref<RadioGroup> RadioGroupEv::group()
{
    return m_group;
}
Ref<RadioButtonInt> RadioGroupEv::button()
{
    return m_button;
}
