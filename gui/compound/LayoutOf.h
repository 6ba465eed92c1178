#pragma once

#include "gui/base/CompImpl.h"
#include "platform/oslayout/LayoutItem.h"

// The layout face of a widget's component (sizes, insets, hints, repaints).
inline LayoutItem* layoutOf(Ref<ContainerInt> const& widget)
{
    return CompImpl::of(widget);
}
