#pragma once

#include "gfxserver/server/ScreenView.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

class DriverStack;

// The views in stacking order, the first at the bottom. After every operation a
// hidden view sees nothing and a shown view sees the screen within its shape minus
// the shapes of the shown views above it; every part that becomes visible is
// handed to its view as the area to repaint, and a moved view's pixels are
// copied where they stay visible.
class Desktop final : public Object {
public:
    static Ref<Desktop> create(DriverStack* display);

    void add(Ref<ScreenView> const& view);
    void show(Ref<ScreenView> const& view, bool on);
    void remove(Ref<ScreenView> const& view);
    void move(Ref<ScreenView> const& view, Point position);
    void reshape(Ref<ScreenView> const& view, Point position, Ref<Region> const& shape);
    // Puts the view directly below the other one; on top without one.
    void restack(Ref<ScreenView> const& view, Ref<ScreenView> const& other);
    // The lowest view that changed, its flag cleared; empty when none did.
    Ref<ScreenView> firstChanged();
    // Recomputes every visible region and marks every view changed.
    void recomputeAll();

    uint32_t count() const { return m_views->count(); }
    Ref<ScreenView> at(uint32_t index) const { return m_views->get(index); }

private:
    explicit Desktop(DriverStack* display);
    uint32_t indexOf(Ref<ScreenView> const& view) const;
    Ref<Region> screenRegion() const;
    // The view's visible region by the stacking rule.
    Ref<Region> visibleByStacking(uint32_t index);
    // Hands the area to the shown views below the index, from the top down.
    void expose(uint32_t index, Ref<Region> area);
    // Takes the area away from the shown views below the index.
    void cover(uint32_t index, Ref<Region> const& area);

    DriverStack* m_display;
    Ref<TList<Ref<ScreenView>>> m_views;
};
