#include "platform/oslayout/HLayout.h"

HLayout::HLayout()
    : LineLayout(true)
{
}

HLayout::~HLayout() = default;

Ref<Layout> HLayout::create()
{
    return Ref<Layout>(new HLayout());
}
