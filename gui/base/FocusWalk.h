#pragma once

#include "gui/base/CompImpl.h"

// The focus traversal order of a component tree: pre-order (a component before
// its children, children in list order), entering only the children of
// focus-traversable components. A component takes the focus when it is focusable
// and it and every ancestor are visible and enabled.
class FocusWalk {
public:
    static bool qualifies(Ref<ContainerInt> const& root, Ref<ContainerInt> const& comp);
    // The component after current (before it when backward), wrapping around;
    // empty when no other component qualifies. With no current one, the first
    // (last) qualifying component.
    static Ref<ContainerInt> next(Ref<ContainerInt> const& root, Ref<ContainerInt> const& current, bool backward);
};
