#include "platform/oslayout/VLayout.h"

VLayout::VLayout()
    : LineLayout(false)
{
}

VLayout::~VLayout() = default;

Ref<Layout> VLayout::create()
{
    return Ref<Layout>(new VLayout());
}
