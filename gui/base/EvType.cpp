#include "gui/base/EvType.h"

Ref<EvType> EvType::create(Ref<String> name)
{
    if (!name)
        name = String::create();
    if (!name)
        return Ref<EvType>();
    return Ref<EvType>(new EvType(name));
}

EvType::EvType(Ref<String> name)
    : m_name(name)
{
}

EvType::~EvType() = default;

Ref<String> EvType::name()
{
    return m_name;
}
