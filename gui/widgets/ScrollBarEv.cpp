/*
 * Builds the event for a user's scroll action: the constructor stamps the shared type and the
 * action id, and keeps a Ref to the bar.
 */
#include "gui/widgets/ScrollBarEv.h"

namespace {
EvType* s_type = nullptr;
}

Ref<EvType> ScrollBarEv::evType()
{
    return Ref<EvType>(classType(&s_type, "ScrollBarEv"));
}

ScrollBarEv::ScrollBarEv(uint32_t id, Ref<ContainerInt> bar)
    : m_bar(bar)
{
    type(evType());
    this->id(id);
}

ScrollBarEv::ScrollBarEv(ScrollBarEv const& other) = default;
ScrollBarEv& ScrollBarEv::operator=(ScrollBarEv const& other) = default;
ScrollBarEv::~ScrollBarEv() = default;

Ref<ContainerInt> ScrollBarEv::bar()
{
    return m_bar;
}
