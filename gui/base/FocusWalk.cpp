#include "gui/base/FocusWalk.h"

namespace {

bool eligible(CompImpl* comp)
{
    return comp->isFocusable() && comp->isVisible() && comp->isEnabled();
}

// Appends the walk below comp: pre-order, or its exact reverse when backward.
void collect(CompImpl* comp, TList<Ref<ContainerInt>>* order, bool backward)
{
    if (!comp->isVisible() || !comp->isEnabled())
        return;
    if (!backward && eligible(comp))
        order->ins(order->count(), comp->comp());
    if (comp->isFocusTraversable()) {
        uint32_t const count = comp->count();
        for (uint32_t i = 0; i < count; ++i)
            collect(CompImpl::of(comp->child(backward ? count - 1 - i : i)), order, backward);
    }
    if (backward && eligible(comp))
        order->ins(order->count(), comp->comp());
}

}

bool FocusWalk::qualifies(Ref<ContainerInt> const& root, Ref<ContainerInt> const& comp)
{
    CompImpl* target = CompImpl::of(comp);
    if (!target || !eligible(target))
        return false;
    CompImpl* top = CompImpl::of(root);
    for (CompImpl* at = CompImpl::of(target->parent()); at; at = CompImpl::of(at->parent())) {
        if (!at->isVisible() || !at->isEnabled() || !at->isFocusTraversable())
            return false;
        if (at == top)
            return true;
    }
    return target == top;
}

Ref<ContainerInt> FocusWalk::next(Ref<ContainerInt> const& root, Ref<ContainerInt> const& current, bool backward)
{
    Ref<TList<Ref<ContainerInt>>> order = TList<Ref<ContainerInt>>::create();
    CompImpl* top = CompImpl::of(root);
    if (!order || !top)
        return Ref<ContainerInt>();
    collect(top, order.get(), backward);
    CompImpl* now = CompImpl::of(current);
    uint32_t start = 0;
    if (now) {
        for (uint32_t i = 0; i < order->count(); ++i) {
            if (CompImpl::of(order->get(i)) == now) {
                start = i + 1;
                break;
            }
        }
    }
    if (start < order->count())
        return order->get(start);
    // Wrap around to the first one, unless that is the focused one itself.
    Ref<ContainerInt> first = order->get(0);
    if (!first || CompImpl::of(first) == now)
        return Ref<ContainerInt>();
    return first;
}
