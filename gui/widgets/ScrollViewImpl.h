#pragma once

#include "gui/base/CompPainter.h"
#include "gui/base/CompScroller.h"
#include "gui/base/EventHdlr.h"
#include "gui/widgets/ScrollBar.h"
#include "gui/widgets/ScrollView.h"
#include "gui/widgets/Table.h"

class ScrollViewImpl : public ScrollView, public CompPainter, public CompScroller, public EventHdlr {
public:
    ScrollViewImpl(Ref<View> const& view, bool autoHideH, bool autoHideV);
    ~ScrollViewImpl() override;
    bool isComplete() { return m_table && m_view && m_barH && m_barV; }

    Ref<Comp> comp() override { return m_table->comp(); }

    Point offset() override;
    void offset(int32_t x, int32_t y) override;
    void stepH(uint32_t step) override;
    void stepV(uint32_t step) override;
    uint32_t background() override { return m_background; }
    void background(uint32_t colour) override;

    void paint(Ref<DrawSurface> const& surface, Rect area) override;
    void showRect(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t a, uint32_t b) override;
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

    // For tests.
    Ref<ScrollBar> barH() { return m_barH; }
    Ref<ScrollBar> barV() { return m_barV; }
    bool shownH() { return m_shownH; }
    bool shownV() { return m_shownV; }

private:
    void update();
    // Moves the content to the bars' values, snapped where snapping is on.
    void followBars();
    // Puts the bar in or out of its cell (auto-hide), or enables or disables it.
    void show(Ref<ScrollBar> const& bar, uint32_t column, uint32_t row, bool autoHide, bool* shown, bool wanted);
    // Sets a bar's range for a content length and a view length.
    void fitBar(Ref<ScrollBar> const& bar, bool snap, uint32_t content, uint32_t view);
    Ref<Comp> viewComp();
    Ref<Comp> contentComp();
    Ref<Comp> cellComp();

    Ref<Table> m_table;
    Ref<View> m_view;
    Ref<ScrollBar> m_barH;
    Ref<ScrollBar> m_barV;
    bool m_autoHideH;
    bool m_autoHideV;
    bool m_shownH = false;
    bool m_shownV = false;
    bool m_snapH = false;
    bool m_snapV = false;
    uint32_t m_background = 0xFFFFFF;
};
