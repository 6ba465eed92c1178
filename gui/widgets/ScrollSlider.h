#pragma once

#include "gui/base/Comp.h"
#include "gui/base/CompPainter.h"
#include "gui/base/CompSizer.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/WinTimer.h"
#include "gui/widgets/ScrollBar.h"
#include "gui/widgets/ThemeState.h"
#include "runtime/WeakRef.h"

// The track and thumb of a scroll bar, and the bar's position model: value (first
// visible unit), step, page (visible units) and total, with page <= total and
// value <= total - page. The thumb's length is its page's share of the track.
class ScrollSlider : public Object,
                     public virtual ContainerInt,
                     public CompPainter,
                     public CompSizer,
                     public EventHdlr {
public:
    // Reports user changes on the bar's channel; the bar is held weakly.
    ScrollSlider(Ref<ScrollBar> const& bar, uint32_t orientation, uint32_t step, uint32_t page, uint32_t total);
    ~ScrollSlider() override;
    bool isComplete() { return m_comp && m_state && m_pagingTimer; }

    Ref<Comp> comp() override { return m_comp; }

    void value(uint32_t value);
    uint32_t value() { return m_value; }
    void step(uint32_t step) { m_step = step; }
    uint32_t step() { return m_step; }
    void page(uint32_t page);
    uint32_t page() { return m_page; }
    void total(uint32_t total);
    uint32_t total() { return m_total; }
    uint32_t orientation() { return m_orientation; }

    // The thumb's rectangle in the slider, as last computed.
    Point thumbPos() { return m_thumbPos; }
    Dim thumbSize() { return m_thumbSize; }

    // CompPainter
    void paint(Ref<DrawSurface> const& surface, Rect area) override;
    // CompSizer
    void size(Dim* out, uint32_t kind) override;
    // EventHdlr
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    bool isVertical() { return m_orientation == ScrollBar::vertical; }
    // Recomputes the thumb, then repaints when attached.
    void update();
    // The thumb for a value in the slider's current size; also the free length.
    void thumbFor(uint32_t value, Point* pos, Dim* size, uint32_t* freeLength);
    void repaint();
    void pageOnce();
    void fire(uint32_t id);
    void paintPart(Ref<DrawSurface> const& surface, uint32_t part, Point pos, Dim size, Point offset, bool pressed);
    void mouse(Ref<Event> const& event);
    // Along the bar: the coordinate of a point and the length of a size.
    int32_t along(Point p) { return isVertical() ? p.y : p.x; }
    uint32_t along(Dim d) { return isVertical() ? d.height : d.width; }

    Ref<Comp> m_comp;
    WeakRef<ScrollBar> m_bar;
    Ref<ThemeState> m_state;
    uint32_t m_orientation;
    uint32_t m_value = 0;
    uint32_t m_step;
    uint32_t m_page;
    uint32_t m_total;
    Point m_thumbPos;
    Dim m_thumbSize;
    bool m_thumbPressed = false;
    bool m_trackPressed = false;
    bool m_paging = false;
    // Set while a track press has been dragged off the track.
    bool m_outside = false;
    int32_t m_direction = 1;
    Point m_pressPos;
    Point m_dragOffset;
    Ref<WinTimer> m_pagingTimer;
};
