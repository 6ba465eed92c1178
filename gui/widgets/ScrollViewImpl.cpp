/*
 * Places a view and its two scroll bars in a 2 by 2 table and keeps the bars and the view's offset
 * in step. Resizing of view or content runs update(), which shows, hides or disables the bars and
 * refits their ranges. Bar events and offset() go the other way, through followBars(), from bar
 * value to view offset. showRect computes a new offset from the view's current one and then copies
 * it to the bars.
 */
#include "gui/widgets/ScrollViewImpl.h"

#include "gui/base/CompImpl.h"
#include "gui/base/LayoutEv.h"
#include "gui/widgets/KeptString.h"
#include "platform/oslayout/Align.h"

namespace {

String* s_name = nullptr;

// A bar step of 0 does not snap.
uint32_t snapped(uint32_t value, uint32_t step, bool snap)
{
    // With snapping on, 47 with step 10 becomes 40.
    return snap && step ? value - value % step : value;
}

// The visible start of a span longer than the view, by alignment.
int32_t alignedStart(int32_t start, uint32_t length, uint32_t view, uint32_t a, uint32_t toStart, uint32_t toEnd)
{
    // A span of 300 starting at 50 in a view of 100 has 200 extra: it shows from 50, 250 or,
    // centred, 150.
    int32_t extra = static_cast<int32_t>(length - view);
    if (a == toStart)
        return start;
    if (a == toEnd)
        return start + extra;
    return start + extra / 2;
}

// The offset that brings the span [start, start + length) into a view of that length.
int32_t scrolledTo(int32_t offset, int32_t start, uint32_t length, uint32_t view)
{
    // start counts from the visible edge. In a view of 100 at offset 40, a start of -15 gives 25,
    // and a span of 30 at 80 ends 10 too far and gives 50.
    if (start < 0)
        return offset + start;
    if (static_cast<int64_t>(start) + length > view)
        return offset + static_cast<int32_t>(start + static_cast<int64_t>(length) - view);
    return offset;
}

}

Ref<ScrollView> ScrollView::create(Ref<View> const& view, bool autoHideH, bool autoHideV)
{
    ScrollViewImpl* made = new ScrollViewImpl(view, autoHideH, autoHideV);
    Ref<ScrollView> result(made);
    if (made && !made->isComplete())
        return Ref<ScrollView>();
    return result;
}

ScrollView::~ScrollView() = default;

ScrollViewImpl::ScrollViewImpl(Ref<View> const& view, bool autoHideH, bool autoHideV)
    : m_view(view)
    , m_autoHideH(autoHideH)
    , m_autoHideV(autoHideV)
{
    // Protects the object from its own short-lived Refs below, as create holds none until the
    // constructor returns.
    lockRef();
    m_table = Table::create(2, 2);
    // Page and total only stand until update() fits them to the content; the step of 10 remains
    // until stepH or stepV.
    m_barH = ScrollBar::create(ScrollBar::horizontal, 0, 10, 100, 1000);
    m_barV = ScrollBar::create(ScrollBar::vertical, 0, 10, 100, 1000);
    if (isComplete()) {
        Ref<Comp> comp = m_table->comp();
        comp->setName(keptString(&s_name, "ScrollView"));
        comp->setTransparent(true);
        // The background is painted on the cell that holds the view, so it lies behind it.
        cellComp()->setPainter(Ref<CompPainter>(this));
        comp->setScroller(Ref<CompScroller>(this));
        Ref<EventHdlr> self(this);
        m_barH->onChange()->ins(self);
        m_barV->onChange()->ins(self);
        viewComp()->onResize()->ins(self);
        if (Ref<Comp> content = contentComp())
            content->onResize()->ins(self);
        // The view and the bars take the whole room of their cells, so the bars run
        // along the view's sides.
        for (Ref<ContainerInt> item :
             { m_table->at(0, 0), m_table->at(1, 0), m_table->at(0, 1), Ref<ContainerInt>(m_view),
               Ref<ContainerInt>(m_barH), Ref<ContainerInt>(m_barV) })
            CompImpl::of(item)->setFill(true, true);
        m_table->ins(0, 0, m_view);
        if (!m_autoHideH) {
            m_table->ins(0, 1, m_barH);
            m_shownH = true;
        }
        if (!m_autoHideV) {
            m_table->ins(1, 0, m_barV);
            m_shownV = true;
        }
        update();
    }
    unlockRef();
}

ScrollViewImpl::~ScrollViewImpl() = default;

Ref<Comp> ScrollViewImpl::viewComp()
{
    return m_view->comp();
}

Ref<Comp> ScrollViewImpl::contentComp()
{
    Ref<ContainerInt> content = m_view->content();
    return content ? content->comp() : Ref<Comp>();
}

Ref<Comp> ScrollViewImpl::cellComp()
{
    return m_table->at(0, 0)->comp();
}

Point ScrollViewImpl::offset()
{
    return Point(static_cast<int32_t>(m_barH->value()), static_cast<int32_t>(m_barV->value()));
}

void ScrollViewImpl::offset(int32_t x, int32_t y)
{
    m_barH->value(static_cast<uint32_t>(x));
    m_barV->value(static_cast<uint32_t>(y));
    // The bars fire nothing for a value set by program: the content follows here.
    followBars();
}

void ScrollViewImpl::stepH(uint32_t step)
{
    // Without this flag the step moves the bar but positions are not rounded to it.
    m_snapH = true;
    m_barH->step(step);
}

void ScrollViewImpl::stepV(uint32_t step)
{
    m_snapV = true;
    m_barV->step(step);
}

void ScrollViewImpl::background(uint32_t colour)
{
    if (colour == m_background)
        return;
    m_background = colour;
    CompImpl::of(cellComp())->repaintAll();
}

void ScrollViewImpl::show(Ref<ScrollBar> const& bar, uint32_t column, uint32_t row, bool autoHide, bool* shown,
                          bool wanted)
{
    if (!autoHide) {
        bar->comp()->setEnabled(wanted);
        return;
    }
    // *shown records whether the bar is in the table, so it is inserted or removed only on a
    // change.
    if (wanted && !*shown)
        m_table->ins(column, row, bar);
    else if (!wanted && *shown)
        m_table->del(column, row, bar);
    *shown = wanted;
}

void ScrollViewImpl::fitBar(Ref<ScrollBar> const& bar, bool snap, uint32_t content, uint32_t view)
{
    uint32_t step = bar->step();
    // The total goes first because the bar ignores a page larger than its total.
    bar->total(content);
    // total x view / content, done in 64 bits, is the view's length.
    uint32_t page = snapped(view < content ? view : content, step, snap);
    bar->page(page);
    uint32_t value = bar->value();
    if (static_cast<uint64_t>(value) + bar->page() > bar->total())
        value = bar->total() - bar->page();
    bar->value(snapped(value, step, snap));
}

void ScrollViewImpl::update()
{
    Ref<Comp> content = contentComp();
    if (!content)
        return;
    // Read before the bars come or go; if that resizes the view, its resize event runs update()
    // again.
    Dim view = CompImpl::of(viewComp())->size();
    Dim whole = CompImpl::of(content)->size();
    show(m_barH, 0, 1, m_autoHideH, &m_shownH, view.width < whole.width);
    show(m_barV, 1, 0, m_autoHideV, &m_shownV, view.height < whole.height);
    fitBar(m_barH, m_snapH, whole.width, view.width);
    fitBar(m_barV, m_snapV, whole.height, view.height);
    viewComp()->setOffset(static_cast<int32_t>(m_barH->value()), static_cast<int32_t>(m_barV->value()));
}

void ScrollViewImpl::showRect(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t a, uint32_t b)
{
    Ref<Comp> view = viewComp();
    Point offset = view->offset();
    Dim size = CompImpl::of(view)->size();
    // A span larger than the view is cut to the view's length first, so scrolledTo gets one that
    // fits.
    if (w > size.width) {
        x = alignedStart(x, w, size.width, a, Align::left, Align::right);
        w = size.width;
    }
    if (h > size.height) {
        y = alignedStart(y, h, size.height, b, Align::top, Align::bottom);
        h = size.height;
    }
    int32_t ox = scrolledTo(offset.x, x, w, size.width);
    int32_t oy = scrolledTo(offset.y, y, h, size.height);
    view->setOffset(ox, oy);
    m_barH->value(static_cast<uint32_t>(ox));
    m_barV->value(static_cast<uint32_t>(oy));
}

void ScrollViewImpl::paint(Ref<DrawSurface> const& surface, Rect)
{
    Dim size = CompImpl::of(cellComp())->size();
    // The right and bottom edges passed are the last pixels: a width of 100 fills 0 to 99.
    surface->fillRect(Rect(0, 0, static_cast<int32_t>(size.width) - 1, static_cast<int32_t>(size.height) - 1),
                      m_background);
}

void ScrollViewImpl::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (Ref<LayoutEv> layout = LayoutEv::cast(event)) {
        if (layout->id() == LayoutEv::resized)
            update();
        return;
    }
    // Anything but a layout event comes from one of the two bars.
    followBars();
}

void ScrollViewImpl::followBars()
{
    // Only the view is snapped here: a bar dragged to 47 with step 10 stays at 47 while the view
    // moves to 40.
    int32_t x = static_cast<int32_t>(snapped(m_barH->value(), m_barH->step(), m_snapH));
    int32_t y = static_cast<int32_t>(snapped(m_barV->value(), m_barV->step(), m_snapV));
    viewComp()->setOffset(x, y);
}
