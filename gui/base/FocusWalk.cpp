#include "gui/base/FocusWalk.h"

namespace {

bool eligible(CompImpl* comp)
{
    return comp->isFocusable() && comp->isVisible() && comp->isEnabled();
}

// A place of the walk: every component is one, so that a component that no
// longer takes the focus still marks where the walk goes on.
struct Stop {
    Ref<ContainerInt> comp;
    bool takes = false;
};

// Appends the walk below comp: pre-order, or its exact reverse when backward.
// Reachable: every ancestor is visible, enabled and lets the walk in.
void collect(CompImpl* comp, bool reachable, TList<Stop>* order, bool backward)
{
    bool const open = reachable && comp->isVisible() && comp->isEnabled();
    Stop const self { comp->comp(), open && eligible(comp) };
    if (!backward)
        order->ins(order->count(), self);
    uint32_t const count = comp->count();
    for (uint32_t i = 0; i < count; ++i) {
        if (CompImpl* child = CompImpl::of(comp->child(backward ? count - 1 - i : i)))
            collect(child, open && comp->isFocusTraversable(), order, backward);
    }
    if (backward)
        order->ins(order->count(), self);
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
    Ref<TList<Stop>> order = TList<Stop>::create();
    CompImpl* top = CompImpl::of(root);
    if (!order || !top)
        return Ref<ContainerInt>();
    collect(top, true, order.get(), backward);
    // Start behind the current component, wherever it is in the tree (it may be
    // the one just hidden, disabled or being removed); else at the beginning.
    CompImpl* now = CompImpl::of(current);
    uint32_t const count = order->count();
    uint32_t at = count;
    for (uint32_t i = 0; now && i < count; ++i) {
        if (CompImpl::of(order->get(i).comp) == now) {
            at = i;
            break;
        }
    }
    uint32_t const first = at < count ? at + 1 : 0;
    // Once round the walk, wrapping, never back to the current one itself.
    for (uint32_t step = 0; step < count; ++step) {
        uint32_t const i = (first + step) % count;
        if (i == at)
            break;
        Stop const stop = order->get(i);
        if (stop.takes)
            return stop.comp;
    }
    return Ref<ContainerInt>();
}
