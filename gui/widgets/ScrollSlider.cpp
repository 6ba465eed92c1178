/*
 * Runs the position model of a scroll bar and draws its track and thumb. Setters keep page and
 * value in range and call update(), which has thumbFor turn the value into a rectangle that
 * painting and hit tests share. A press on the track pages at once and then on timer ticks; a
 * press on the thumb starts a drag that maps the pointer back to a value. Both report through
 * fire() on the bar's channel, while the public setters report nothing.
 */
#include "gui/widgets/ScrollSlider.h"

#include "gui/base/CompImpl.h"
#include "gui/base/LayoutEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/WinTimerEv.h"
#include "gui/widgets/CompTheme.h"
#include "gui/widgets/KeptString.h"
#include "gui/widgets/ScrollBarEv.h"
#include "gui/widgets/WidgetTheme.h"

namespace {

String* s_name = nullptr;

// Theme parts: track, then the thumbs from the largest to the smallest, whose
// smallest also gives the bar's thickness and the shortest thumb.
uint32_t const trackPart[2] = { 7, 11 };
uint32_t const thumbParts[2][3] = { { 10, 9, 8 }, { 14, 13, 12 } };

uint32_t const firstPeriod = 500;
uint32_t const repeatPeriod = 100;

Dim partSize(uint32_t id)
{
    Ref<CompTheme> part = themePart(id);
    // A missing theme part counts as size 0, so it puts no lower limit on the thumb.
    return part ? part->size() : Dim(0, 0);
}

}

ScrollSlider::ScrollSlider(Ref<ScrollBar> const& bar, uint32_t orientation, uint32_t step, uint32_t page,
                           uint32_t total)
    : m_bar(bar)
    , m_orientation(orientation)
    , m_step(step)
    , m_page(page <= total ? page : total)
    , m_total(total)
{
    // Keeps the count above zero while the Refs to this object made below come and go; the creator
    // has none yet.
    lockRef();
    m_comp = Comp::create();
    m_state = Ref<ThemeState>(new ThemeState());
    m_pagingTimer = WinTimer::create(firstPeriod);
    if (m_comp && m_state && m_pagingTimer) {
        m_comp->setName(keptString(&s_name, "ScrollSlider"));
        m_state->active = true;
        m_state->enabled = true;
        m_comp->setPainter(Ref<CompPainter>(this));
        m_comp->setSizer(Ref<CompSizer>(this));
        Ref<EventHdlr> self(this);
        for (Ref<EventNode> channel :
             { m_comp->onMousePress(), m_comp->onMouseRelease(), m_comp->onMouseDrag(), m_comp->onMouseEnter(),
               m_comp->onMouseLeave(), m_comp->onFocus(), m_comp->onActive(), m_comp->onEnable(), m_comp->onResize(),
               m_pagingTimer->onTimer() })
            channel->ins(self);
        update();
    }
    unlockRef();
}

ScrollSlider::~ScrollSlider()
{
    if (m_pagingTimer)
        m_pagingTimer->stop();
}

void ScrollSlider::value(uint32_t value)
{
    if (value == m_value)
        return;
    // Summed in 64 bits so a huge request cannot wrap: total 1000, page 100, value 950 becomes
    // 900.
    m_value = static_cast<uint64_t>(value) + m_page > m_total ? m_total - m_page : value;
    update();
}

void ScrollSlider::page(uint32_t page)
{
    if (page == m_page || page > m_total)
        return;
    m_page = page;
    // The value stays within total - page.
    if (m_value > m_total - m_page)
        m_value = m_total - m_page;
    update();
}

void ScrollSlider::total(uint32_t total)
{
    if (total == m_total)
        return;
    // The page shrinks first so that total - m_page cannot go below zero: total 80 with page 100
    // and value 300 leaves page 80 and value 0.
    if (m_page > total)
        m_page = total;
    m_total = total;
    if (m_value >= total - m_page)
        m_value = total - m_page;
    update();
}

void ScrollSlider::thumbFor(uint32_t value, Point* pos, Dim* size, uint32_t* freeLength)
{
    Dim track = CompImpl::of(m_comp)->size();
    // Page and total count as at least 1, so a total of 0 fills the track instead of dividing by
    // zero.
    uint64_t page = m_page > 1 ? m_page : 1;
    uint64_t total = m_total > 1 ? m_total : 1;
    uint32_t length = along(track);
    // A track of 200 with page 100 of 1000 gives 20; if the shortest is 24, the thumb is 24, the
    // free length 176, and value 450 of range 900 lands at 88.
    uint32_t thumb = static_cast<uint32_t>(page * length / total);
    uint32_t shortest = along(partSize(thumbParts[isVertical()][2]));
    if (thumb < shortest)
        thumb = shortest;
    // A shortest thumb longer than the track leaves no room to move.
    uint32_t free = length > thumb ? length - thumb : 0;
    uint64_t range = total - page;
    // A page below 2 counts as 1, so the last value can lie past the range: stop at the end.
    uint64_t at = range >= 1 ? value * static_cast<uint64_t>(free) / range : 0;
    if (at > free)
        at = free;
    if (isVertical()) {
        *pos = Point(0, static_cast<int32_t>(at));
        *size = Dim(track.width, thumb);
    } else {
        *pos = Point(static_cast<int32_t>(at), 0);
        *size = Dim(thumb, track.height);
    }
    *freeLength = free;
}

void ScrollSlider::update()
{
    uint32_t free;
    thumbFor(m_value, &m_thumbPos, &m_thumbSize, &free);
    if (m_comp->isAttached())
        repaint();
}

void ScrollSlider::repaint()
{
    CompImpl::of(m_comp)->repaintAll();
}

void ScrollSlider::size(Dim* out, uint32_t kind)
{
    Dim thickness = partSize(thumbParts[isVertical()][2]);
    // Only the minimum and preferred sizes are bounded along the bar; for other kinds it may grow
    // without limit, with its thickness fixed.
    if (kind != LayoutItem::minimumSize && kind != LayoutItem::preferredSize) {
        if (isVertical())
            thickness.height = 0xFFFFFFFFu;
        else
            thickness.width = 0xFFFFFFFFu;
    }
    *out = thickness;
}

void ScrollSlider::paintPart(Ref<DrawSurface> const& surface, uint32_t part, Point pos, Dim size, Point offset,
                             bool pressed)
{
    Ref<CompTheme> theme = themePart(part);
    if (!theme)
        return;
    // The parts share m_state, so its geometry and pressed flag are set anew before each one.
    m_state->pos = pos;
    m_state->size = size;
    m_state->offset = offset;
    m_state->pressed = pressed;
    theme->paint(surface, m_state);
}

void ScrollSlider::paint(Ref<DrawSurface> const& surface, Rect)
{
    bool vertical = isVertical();
    Dim track = CompImpl::of(m_comp)->size();
    uint32_t const* thumbs = thumbParts[vertical];
    // The two larger thumbs are tried first, largest first, and must fit in both directions; the
    // smallest is used without a test.
    uint32_t thumbPart = thumbs[2];
    for (uint32_t i = 0; i < 2; ++i) {
        Dim fits = partSize(thumbs[i]);
        if (fits.width <= m_thumbSize.width && fits.height <= m_thumbSize.height) {
            thumbPart = thumbs[i];
            break;
        }
    }
    int32_t start = along(m_thumbPos);
    int32_t end = start + static_cast<int32_t>(along(m_thumbSize));
    int32_t length = static_cast<int32_t>(along(track));
    auto span = [&](int32_t from, int32_t to, Point* pos, Dim* size) {
        uint32_t n = to > from ? static_cast<uint32_t>(to - from) : 0;
        *pos = vertical ? Point(0, from) : Point(from, 0);
        *size = vertical ? Dim(track.width, n) : Dim(n, track.height);
        return n != 0;
    };
    Point pos;
    Dim size;
    // Thumb 88 to 112 on a track of 200 gives track pieces 0 to 88 and 112 to 200; only the piece
    // on the paging side is drawn pressed, and empty pieces are skipped.
    if (span(0, start, &pos, &size))
        paintPart(surface, trackPart[vertical], pos, size, Point(0, 0), m_trackPressed && m_direction < 0);
    if (along(m_thumbSize) != 0)
        paintPart(surface, thumbPart, m_thumbPos, m_thumbSize, Point(0, 0), m_thumbPressed);
    if (span(end, length, &pos, &size))
        paintPart(surface, trackPart[vertical], pos, size, pos, m_trackPressed && m_direction > 0);
    m_state->pressed = false;
}

void ScrollSlider::fire(uint32_t id)
{
    // The bar owns this slider and may already be gone; then nothing is reported.
    Ref<ScrollBar> bar = m_bar.lock();
    if (bar)
        bar->onChange()->fire(Ref<Event>(new ScrollBarEv(id, bar)));
}

void ScrollSlider::pageOnce()
{
    uint64_t range = m_total - m_page;
    // Signed 64 bits let the step pass either end before it is cut back: value 850, page 100,
    // range 900 forward gives 950, then 900.
    int64_t wanted = static_cast<int64_t>(m_value) + static_cast<int64_t>(m_page) * m_direction;
    uint32_t v = wanted < 0
        ? 0
        : (static_cast<uint64_t>(wanted) > range ? static_cast<uint32_t>(range) : static_cast<uint32_t>(wanted));
    if (v == m_value)
        return;
    Point pos;
    Dim size;
    uint32_t free;
    thumbFor(v, &pos, &size, &free);
    // Paging ends once the thumb would cover the pressed point, tested with the new value's
    // rectangle before that value is set.
    if (Rect(pos, size).contains(m_pressPos)) {
        m_pagingTimer->stop();
        m_paging = false;
    }
    value(v);
    fire(m_direction < 0 ? ScrollBarEv::pageBack : ScrollBarEv::pageForward);
}

void ScrollSlider::mouse(Ref<Event> const& event)
{
    Ref<MouseEv> mouse = MouseEv::cast(event);
    Point at = mouse->pos();
    switch (mouse->id()) {
    case MouseEv::press:
        if (mouse->button() != 0)
            return;
        if (Rect(m_thumbPos, m_thumbSize).contains(at)) {
            m_thumbPressed = true;
            m_dragOffset = Point(at.x - m_thumbPos.x, at.y - m_thumbPos.y);
        } else {
            m_trackPressed = true;
            m_outside = false;
            // pageOnce reads the direction and the pressed point, so both are set before it runs.
            m_direction = along(at) < along(m_thumbPos) ? -1 : 1;
            m_pressPos = at;
            m_paging = true;
            m_pagingTimer->setPeriod(firstPeriod);
            m_pagingTimer->start();
            pageOnce();
        }
        break;
    case MouseEv::release:
        if (mouse->button() != 0)
            return;
        m_pagingTimer->stop();
        m_paging = false;
        m_thumbPressed = false;
        m_trackPressed = false;
        break;
    case MouseEv::drag:
        if (m_thumbPressed) {
            uint32_t free;
            Point unused;
            Dim size;
            thumbFor(m_value, &unused, &size, &free);
            // No free length means nothing to drag, and it would be the divisor below.
            if (free < 1)
                return;
            int64_t wanted = isVertical() ? static_cast<int64_t>(at.y) - m_dragOffset.y
                                          : static_cast<int64_t>(m_thumbPos.x) + mouse->motion().x;
            uint32_t position = wanted < 0 ? 0 : (wanted > free ? free : static_cast<uint32_t>(wanted));
            // The reverse of thumbFor: position 88 of 176 free with range 900 gives 450.
            uint32_t v = static_cast<uint32_t>(position * static_cast<uint64_t>(m_total - m_page) / free);
            if (static_cast<uint32_t>(along(m_thumbPos)) == position)
                return;
            // Set directly instead of through update(), which would round the thumb to a whole
            // value. With total 4, page 1 and 150 free, position 60 gives value 1, whose own place
            // is 50, so the thumb would jump back.
            m_thumbPos = isVertical() ? Point(0, static_cast<int32_t>(position))
                                      : Point(static_cast<int32_t>(position), 0);
            bool changed = v != m_value;
            m_value = v;
            if (changed)
                fire(ScrollBarEv::dragged);
        } else if (m_trackPressed) {
            Dim track = CompImpl::of(m_comp)->size();
            bool inside = Rect(Point(0, 0), track).contains(at);
            if (!inside) {
                m_pagingTimer->stop();
                m_outside = true;
                return;
            }
            bool onSide = m_direction < 0 ? along(at) < along(m_thumbPos)
                                          : along(at) >= along(m_thumbPos) + static_cast<int32_t>(along(m_thumbSize));
            // Inside the track, paging resumes only after the pointer had left it and only on the
            // original side of the thumb.
            if (!m_outside || !onSide)
                return;
            // Back on the paging side: page towards the pointer again.
            m_outside = false;
            m_pressPos = at;
            m_paging = true;
            m_pagingTimer->setPeriod(repeatPeriod);
            m_pagingTimer->start();
            pageOnce();
        } else {
            return;
        }
        break;
    case MouseEv::entered:
        m_state->hover = true;
        break;
    case MouseEv::left:
        m_state->hover = false;
        break;
    default:
        return;
    }
    repaint();
}

void ScrollSlider::event(Ref<EventNode> const&, Ref<Event> const& event)
{
    if (MouseEv::cast(event)) {
        mouse(event);
    } else if (WinTimerEv::cast(event)) {
        // A tick that arrives after paging ended is ignored.
        if (m_paging) {
            m_pagingTimer->setPeriod(repeatPeriod);
            pageOnce();
        }
    } else if (m_state->follow(event, m_comp)) {
        repaint();
    } else if (LayoutEv::cast(event)) {
        // The thumb depends on the component's size, so a layout change recomputes it.
        update();
        repaint();
    }
}
