/*
 * Visible regions are kept up to date by handing area from view to view instead of recomputing
 * them all. An operation first settles the region of the view it concerns. Then expose passes area
 * the view gave up to the views below, and cover takes area it gained away from them. This works
 * only while the shown views' regions do not overlap, which each operation relies on and restores.
 * Views that are not in the list are ignored.
 */
#include "gfxserver/server/Desktop.h"

#include "gfxserver/server/DriverStack.h"

namespace {

bool isEmpty(Ref<Region> const& region)
{
    return !region || region->isEmpty();
}

}

Ref<Desktop> Desktop::create(DriverStack* display)
{
    Ref<Desktop> desktop(new Desktop(display));
    // Without its list the desktop is unusable, so creation fails as a whole.
    if (!desktop->m_views)
        return Ref<Desktop>();
    return desktop;
}

Desktop::Desktop(DriverStack* display)
    : m_display(display)
    , m_views(TList<Ref<ScreenView>>::create())
{
}

uint32_t Desktop::indexOf(Ref<ScreenView> const& view) const
{
    for (uint32_t i = 0; i < m_views->count(); ++i) {
        if (m_views->get(i) == view)
            return i;
    }
    // The count stands for "not found"; callers compare against it before using the index.
    return m_views->count();
}

Ref<Region> Desktop::screenRegion() const
{
    // Without a display the screen is empty and no view sees anything.
    return m_display ? m_display->screenRegion() : Region::create();
}

Ref<Region> Desktop::visibleByStacking(uint32_t index)
{
    Ref<ScreenView> const view = m_views->get(index);
    Ref<Region> region = Region::intersect(screenRegion(), view->screenShape());
    // Works from shapes, not from the other views' visible regions, so the result does not depend
    // on how far those have been updated.
    for (uint32_t j = index + 1; j < m_views->count(); ++j) {
        Ref<ScreenView> const above = m_views->get(j);
        if (above->isVisible())
            region = Region::subtract(region, above->screenShape());
    }
    return region;
}

void Desktop::expose(uint32_t index, Ref<Region> area)
{
    // Starts just below the index and stops once nothing is left to hand out.
    for (uint32_t j = index; j-- > 0 && !isEmpty(area);) {
        Ref<ScreenView> const below = m_views->get(j);
        if (!below->isVisible() || !below->screenShape()->intersects(area))
            continue;
        Ref<Region> const gained = Region::intersect(area, below->screenShape());
        // What one view takes is gone for the views under it, so the topmost shown view at a spot
        // gets it.
        area = Region::subtract(area, below->screenShape());
        below->setVisibleRegion(Region::unite(below->visibleRegion(), gained));
        below->markChanged(gained);
    }
}

void Desktop::cover(uint32_t index, Ref<Region> const& area)
{
    for (uint32_t j = index; j-- > 0;) {
        Ref<ScreenView> const below = m_views->get(j);
        if (below->isVisible() && below->visibleRegion()->intersects(area))
            below->setVisibleRegion(Region::subtract(below->visibleRegion(), area));
    }
}

void Desktop::add(Ref<ScreenView> const& view)
{
    m_views->ins(m_views->count(), view);
}

void Desktop::show(Ref<ScreenView> const& view, bool on)
{
    uint32_t const index = indexOf(view);
    if (index == m_views->count() || view->isVisible() == on)
        return;
    view->setVisibleFlag(on);
    if (on) {
        Ref<Region> region = Region::intersect(screenRegion(), view->screenShape());
        for (uint32_t j = index + 1; j < m_views->count(); ++j) {
            Ref<ScreenView> const above = m_views->get(j);
            // Subtracting what the views above see is enough: a part that one of them does not see
            // itself is seen by a view higher still.
            if (above->isVisible() && region->intersects(above->visibleRegion()))
                region = Region::subtract(region, above->visibleRegion());
        }
        view->setVisibleRegion(region);
        view->markChanged(region);
        // Only the region the view really gained is taken from those below; the rest was already
        // hidden from them.
        cover(index, region);
        return;
    }
    // The region is saved before it is emptied, because expose needs it to know what to give away.
    Ref<Region> const hidden = view->visibleRegion();
    view->setVisibleRegion(Region::create());
    expose(index, hidden);
}

void Desktop::remove(Ref<ScreenView> const& view)
{
    // Hiding comes first, while the view still has a place in the stack, so that its area goes to
    // the views below it.
    show(view, false);
    uint32_t const index = indexOf(view);
    if (index < m_views->count())
        m_views->del(index);
}

void Desktop::move(Ref<ScreenView> const& view, Point position)
{
    uint32_t const index = indexOf(view);
    if (index == m_views->count() || position.equal(view->origin()))
        return;
    Point delta = position;
    delta.sub(view->origin());
    view->setOrigin(position);
    if (!view->isVisible())
        return;
    Ref<Region> const oldVisible = view->visibleRegion();
    // Where the pixels seen so far would land if they all moved along.
    Ref<Region> const moved = Region::create(oldVisible, delta);
    // This can include spots the view still covers at its new position, when they were hidden
    // before the move. The cover call at the end takes those back, so it has to come after this.
    expose(index, Region::subtract(oldVisible, moved));
    Ref<Region> const now = visibleByStacking(index);
    view->setVisibleRegion(now);
    // Pixels that were visible before and still are after the move; these can be copied instead of
    // repainted.
    Ref<Region> const kept = Region::intersect(now, moved);
    if (!isEmpty(kept) && m_display && m_display->screenDevice()) {
        // copyRegion wants the source area and the target of its bounding box's corner. The kept
        // area is therefore shifted back by the move, and the corner of its bounds forward again.
        Point back(-delta.x, -delta.y);
        Ref<Region> const source = Region::create(kept, back);
        Rect bounds;
        source->bounds(&bounds);
        Point target = bounds.pos();
        target.add(delta);
        m_display->screenDevice()->copyRegion(source, target);
    }
    Ref<Region> const fresh = Region::subtract(now, kept);
    if (!isEmpty(fresh))
        view->markChanged(fresh);
    cover(index, now);
}

void Desktop::reshape(Ref<ScreenView> const& view, Point position, Ref<Region> const& shape)
{
    uint32_t const index = indexOf(view);
    if (index == m_views->count())
        return;
    // A hidden view holds no area, so nothing changes hands.
    if (!view->isVisible()) {
        view->setOrigin(position);
        view->setShape(shape);
        return;
    }
    Ref<Region> const oldVisible = view->visibleRegion();
    view->setOrigin(position);
    view->setShape(shape);
    Ref<Region> const now = visibleByStacking(index);
    view->setVisibleRegion(now);
    // Lost area goes down first, then gained area is taken. The two do not overlap, since one lies
    // outside the new region and the other is that region.
    expose(index, Region::subtract(oldVisible, now));
    cover(index, now);
}

void Desktop::restack(Ref<ScreenView> const& view, Ref<ScreenView> const& other)
{
    uint32_t const from = indexOf(view);
    if (from == m_views->count() || other == view)
        return;
    // Holds a reference of its own while the view is out of the list.
    Ref<ScreenView> const keep = view;
    m_views->del(from);
    uint32_t to = m_views->count();
    // The index is looked up after the removal, so it already allows for the gap. In A B C D,
    // putting A below D finds D at 2 and gives B C A D. Another view that is not in the list
    // counts as none.
    if (other) {
        uint32_t const at = indexOf(other);
        if (at < m_views->count())
            to = at;
    }
    m_views->ins(to, keep);
    if (!view->isVisible() || to == from)
        return;
    if (to > from) {
        // Raised past the views now at from .. to - 1, from the bottom up.
        for (uint32_t j = from; j < to; ++j) {
            Ref<ScreenView> const passed = m_views->get(j);
            if (!passed->isVisible() || !view->screenShape()->intersects(passed->visibleRegion()))
                continue;
            // The view takes over what each passed view saw within its shape. Only that part is
            // new to it and needs painting.
            Ref<Region> const taken = Region::intersect(passed->visibleRegion(), view->screenShape());
            passed->setVisibleRegion(Region::subtract(passed->visibleRegion(), taken));
            view->setVisibleRegion(Region::unite(view->visibleRegion(), taken));
            view->markChanged(taken);
        }
        return;
    }
    // Lowered past the views now at to + 1 .. from, from the top down.
    for (uint32_t j = from; j > to; --j) {
        Ref<ScreenView> const passed = m_views->get(j);
        if (!passed->isVisible() || !view->visibleRegion()->intersects(passed->screenShape()))
            continue;
        // Going from the top down lets the highest of the passed views claim a shared spot first;
        // what it takes is no longer the view's to give.
        Ref<Region> const given = Region::intersect(view->visibleRegion(), passed->screenShape());
        view->setVisibleRegion(Region::subtract(view->visibleRegion(), given));
        passed->setVisibleRegion(Region::unite(passed->visibleRegion(), given));
        passed->markChanged(given);
    }
}

Ref<ScreenView> Desktop::firstChanged()
{
    for (uint32_t i = 0; i < m_views->count(); ++i) {
        Ref<ScreenView> const view = m_views->get(i);
        // Stops at the first hit, so flags of views further up stay set for the next calls.
        if (view->takeChanged())
            return view;
    }
    return Ref<ScreenView>();
}

void Desktop::recomputeAll()
{
    // Runs from the top down with what is left of the screen, so one pass gives each view its
    // region without comparing pairs.
    Ref<Region> remaining = screenRegion();
    for (uint32_t i = m_views->count(); i-- > 0;) {
        Ref<ScreenView> const view = m_views->get(i);
        if (!view->isVisible()) {
            view->setVisibleRegion(Region::create());
            continue;
        }
        Ref<Region> const seen = Region::intersect(remaining, view->screenShape());
        remaining = Region::subtract(remaining, seen);
        view->setVisibleRegion(seen);
    }
    // Marking waits until all regions are final.
    for (uint32_t i = m_views->count(); i-- > 0;) {
        Ref<ScreenView> const view = m_views->get(i);
        view->markChanged(view->visibleRegion());
    }
}
