#include "gui/base/CompImpl.h"

#include "gui/base/FrameImpl.h"

#include "gui/base/ActiveEv.h"
#include "gui/base/EnableEv.h"
#include "gui/base/LayoutEv.h"
#include "platform/oslayout/Align.h"
#include "platform/oslayout/HLayout.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"

namespace {

// Shared by every unnamed component, kept for the life of the process.
String* s_defaultName = nullptr;

Ref<String> defaultName()
{
    if (!s_defaultName) {
        Ref<String> made = String::create("Comp");
        if (made) {
            made->incRef();
            s_defaultName = made.get();
        }
    }
    return Ref<String>(s_defaultName);
}

Point plus(Point a, Point b)
{
    return Point(a.x + b.x, a.y + b.y);
}
Point minus(Point a, Point b)
{
    return Point(a.x - b.x, a.y - b.y);
}

int32_t magnitude(int32_t v)
{
    return v < 0 ? -v : v;
}

uint32_t s_attachments = 0;

}

CompImpl::PendingWork const CompImpl::passOrder[6] = { layout, geometry, clipUpdate, wholeArea, scroll, overlay };

Comp::~Comp() = default;

Ref<Comp> Comp::create()
{
    Ref<CompImpl> comp(new CompImpl());
    if (!comp->isComplete())
        return Ref<Comp>();
    comp->setLayout(HLayout::create());
    return comp;
}

CompImpl* CompImpl::of(Ref<ContainerInt> const& item)
{
    if (!item)
        return nullptr;
    Ref<Comp> comp = item->comp();
    return static_cast<CompImpl*>(comp.get());
}

CompImpl::CompImpl()
    : m_children(TList<Ref<ContainerInt>>::create())
    , m_name(defaultName())
{
    for (auto& channel : m_channels)
        channel = EventNode::create();
}

bool CompImpl::isComplete()
{
    for (auto& channel : m_channels) {
        if (!channel)
            return false;
    }
    return m_children && m_name;
}

CompImpl::~CompImpl() = default;

Ref<Comp> CompImpl::comp()
{
    return Ref<Comp>(this);
}

CompImpl* CompImpl::parentImpl()
{
    return of(m_parent.lock());
}

// --- deferred work ---

void CompImpl::markPending(uint32_t kind, uint32_t up, uint32_t own)
{
    uint32_t const bit = 1u << kind;
    if (own != reachNone)
        m_ownPending |= bit;
    m_subtreePending |= bit;
    CompImpl* parent = parentImpl();
    if (!parent)
        return;
    uint32_t const nextUp = up == reachSelf ? uint32_t(reachNone) : up;
    uint32_t const nextOwn = own == reachSelf ? uint32_t(reachNone) : own;
    if (nextUp != reachNone || nextOwn != reachNone)
        parent->markPending(kind, nextUp, nextOwn);
}

void CompImpl::addSubtreeBits(uint32_t mask)
{
    m_subtreePending |= mask;
    if (CompImpl* parent = parentImpl())
        parent->addSubtreeBits(mask);
}

void CompImpl::clearKind(uint32_t kind)
{
    uint32_t const bit = 1u << kind;
    m_ownPending &= ~bit;
    m_subtreePending &= ~bit;
    for (uint32_t i = 0; i < m_children->count(); ++i)
        of(m_children->get(i))->clearKind(kind);
}

void CompImpl::runPending(uint32_t kind)
{
    uint32_t const bit = 1u << kind;
    if (!(m_subtreePending & bit))
        return;
    if (m_ownPending & bit) {
        m_ownPending &= ~bit;
        doWork(kind);
        if (kind == wholeArea) {
            // The children were repainted with this component.
            clearKind(kind);
            return;
        }
    }
    Ref<TList<Ref<ContainerInt>>> snapshot = m_children->copy();
    for (uint32_t i = 0; snapshot && i < snapshot->count(); ++i) {
        CompImpl* child = of(snapshot->get(i));
        if (child->m_subtreePending & bit)
            child->runPending(kind);
    }
    m_subtreePending &= ~bit;
}

void CompImpl::doWork(uint32_t kind)
{
    switch (kind) {
    case wholeArea:
        if (isShowing()) {
            // The window painted whole: what the window manager exposed of it is
            // painted with it, not blanked and drawn again later.
            if (!parentImpl() && m_surface) {
                Ref<Region> covered;
                m_surface->collectDamage();
                m_surface->damage(&covered);
            }
            invalidateRegion(wholeRect());
        }
        break;
    case overlay: {
        Ref<DrawSurface> target;
        if (!prepareSurface(&target))
            break;
        Ref<CompOverlay> drawer = m_overlay.lock();
        if (drawer && isShowing())
            drawer->draw(target);
        break;
    }
    case layout:
        if (m_layout)
            m_layout->arrange(Ref<LayoutItem>(this));
        break;
    case geometry:
        fireGeometryEvents();
        break;
    case scroll: {
        if (m_offset.x == m_appliedOffset.x && m_offset.y == m_appliedOffset.y)
            break;
        if (!m_attached)
            break;
        if (m_debugFlags & 2)
            Thd::sleep(10);
        Ref<DrawSurface> target;
        if (prepareSurface(&target))
            scrollContent(target);
        break;
    }
    case clipUpdate:
        if (m_clip)
            setClip(m_clip);
        break;
    default:
        break;
    }
}

bool CompImpl::prepareSurface(Ref<DrawSurface>* out)
{
    Ref<DrawSurface> target = surface();
    if (!target)
        return false;
    target->setClip(m_clip);
    Point const org = screenPos();
    target->setOrigin(org.x, org.y);
    *out = target;
    return true;
}

Ref<DrawSurface> CompImpl::surface()
{
    if (m_surface)
        return m_surface;
    CompImpl* parent = parentImpl();
    return parent ? parent->surface() : Ref<DrawSurface>();
}

Ref<Region> CompImpl::wholeRect()
{
    return Region::create(Rect(0, 0, static_cast<int32_t>(m_size.width) - 1, static_cast<int32_t>(m_size.height) - 1));
}

void CompImpl::invalidateRegion(Ref<Region> const& region)
{
    if (!isShowing())
        return;
    CompImpl* parent = parentImpl();
    if (m_transparent && parent) {
        // The parent's content is scrolled by its offset: that is where this one shows.
        parent->invalidateRegion(Region::create(region, minus(m_pos, parent->m_appliedOffset)));
        return;
    }
    repaintRegion(region, true);
}

void CompImpl::repaintRegion(Ref<Region> const& region, bool flush)
{
    if (!m_visible || !m_clip)
        return;
    Ref<Region> inWindow = Region::create(region, plus(screenPos(), m_appliedOffset));
    Ref<Region> narrowed = Region::intersect(inWindow, m_clip);
    if (!narrowed)
        return;
    Ref<Region> previous = m_clip;
    setClip(narrowed);
    paint(flush);
    setClip(previous);
}

void CompImpl::paint(bool flush)
{
    if (!m_visible || m_size.width == 0 || m_size.height == 0 || !m_clip || m_clip->isEmpty())
        return;
    Ref<DrawSurface> target = surface();
    if (!target)
        return;
    Point const org = screenPos();
    Rect bounds;
    m_clip->bounds(&bounds);
    Rect r(0, 0, static_cast<int32_t>(m_size.width) - 1, static_cast<int32_t>(m_size.height) - 1);
    r.add(plus(org, m_appliedOffset));
    if (!r.intersects(bounds))
        return;
    Rect visible = r.intersect(bounds);
    visible.sub(plus(org, m_appliedOffset));

    if (!m_painted) {
        m_painted = true;
        m_paintedAt = Sys::info(SysInfo::ticks);
    }
    target->setClip(m_clip);
    target->setOrigin(org.x, org.y);
    if (Ref<CompPainter> painter = m_painter.lock()) {
        if (m_debugFlags & 2)
            Thd::sleep(10);
        painter->paint(target, visible);
    }
    for (uint32_t i = 0; i < m_children->count(); ++i) {
        CompImpl* child = of(m_children->get(i));
        if (child->m_visible)
            child->paint(false);
    }
    if (m_debugFlags != 0) {
        target->setOrigin(org.x, org.y);
        target->frameRect(Rect(Point(0, 0), m_size), 0);
    }
    if (flush)
        target->flush();
}

void CompImpl::setClip(Ref<Region> const& region)
{
    uint32_t const bit = 1u << clipUpdate;
    m_ownPending &= ~bit;
    m_subtreePending &= ~bit;
    m_clip = region;
    for (uint32_t i = 0; i < m_children->count(); ++i) {
        CompImpl* child = of(m_children->get(i));
        if (child->m_clipped) {
            Rect area(Point(0, 0), child->m_size);
            area.add(plus(child->screenPos(), child->m_appliedOffset));
            child->setClip(Region::intersect(region, Region::create(area)));
        } else {
            child->setClip(region);
        }
    }
}

void CompImpl::fireGeometryEvents()
{
    if (m_moved) {
        m_moved = false;
        if (m_channels[11]->count() != 0)
            m_channels[11]->fire(Ref<Event>(new LayoutEv(LayoutEv::moved, Ref<Comp>(this))));
    }
    if (m_resized) {
        m_resized = false;
        if (m_channels[12]->count() != 0)
            m_channels[12]->fire(Ref<Event>(new LayoutEv(LayoutEv::resized, Ref<Comp>(this))));
    }
}

void CompImpl::scrollContent(Ref<DrawSurface> const& target)
{
    int32_t const width = static_cast<int32_t>(m_size.width);
    int32_t const height = static_cast<int32_t>(m_size.height);
    Point const old = m_appliedOffset;
    Point const delta = minus(m_appliedOffset, m_offset);
    if (magnitude(delta.x) >= width || magnitude(delta.y) >= height) {
        m_appliedOffset = m_offset;
        invalidateAll();
        return;
    }
    Rect src(0, 0, width - 1, height - 1);
    Rect dst = src;
    dst.add(delta);
    // Cut dst to the component, moving the same edges of src.
    if (dst.left < 0) {
        src.left -= dst.left;
        dst.left = 0;
    }
    if (dst.top < 0) {
        src.top -= dst.top;
        dst.top = 0;
    }
    if (dst.right > width - 1) {
        src.right -= dst.right - (width - 1);
        dst.right = width - 1;
    }
    if (dst.bottom > height - 1) {
        src.bottom -= dst.bottom - (height - 1);
        dst.bottom = height - 1;
    }
    // copyArea takes window coordinates.
    Point const base = plus(screenPos(), old);
    target->copyArea(src.left + base.x, src.top + base.y, src.right + base.x, src.bottom + base.y, dst.left + base.x,
                     dst.top + base.y);
    target->flush();
    m_appliedOffset = m_offset;
    Rect column(0, 0, -1, -1);
    if (dst.left > 0)
        column = Rect(0, 0, dst.left - 1, height - 1);
    else if (dst.right != width - 1)
        column = Rect(dst.right + 1, 0, width - 1, height - 1);
    Rect row(0, 0, -1, -1);
    if (dst.top > 0)
        row = Rect(0, 0, width - 1, dst.top - 1);
    else if (dst.bottom != height - 1)
        row = Rect(0, dst.bottom + 1, width - 1, height - 1);
    if (!column.isEmpty()) {
        column.add(m_appliedOffset);
        invalidate(Region::create(column));
    }
    if (!row.isEmpty()) {
        row.add(m_appliedOffset);
        invalidate(Region::create(row));
    }
}

// --- Comp ---

void CompImpl::repaint()
{
    markPending(overlay, reachAncestors, reachSelf);
}

void CompImpl::invalidate(Ref<Region> const& region)
{
    Ref<DrawSurface> target = surface();
    if (!target)
        return;
    target->addDamage(Region::create(region, screenPos()));
    awaitRepaint();
    target->flush();
}

void CompImpl::invalidateAll()
{
    Ref<DrawSurface> target = surface();
    if (!target)
        return;
    Rect area(plus(screenPos(), m_appliedOffset), m_size);
    target->addDamage(Region::create(area));
    awaitRepaint();
    target->flush();
}

void CompImpl::awaitRepaint()
{
    // The main loop repaints the damage of frames whose exposed flag is clear.
    if (Ref<Frame> frame = getFrame())
        frame->impl()->clearExposedHandled();
}

void CompImpl::setLayout(Ref<Layout> const& layout)
{
    m_layout = layout;
    invalidateLayout(true);
}

Point CompImpl::screenPos()
{
    CompImpl* parent = parentImpl();
    if (!parent)
        return minus(Point(), m_appliedOffset);
    return plus(minus(m_pos, m_appliedOffset), parent->screenPos());
}

Ref<Frame> CompImpl::getFrame()
{
    if (Ref<Frame> frame = m_frame.lock())
        return frame;
    CompImpl* parent = parentImpl();
    return parent ? parent->getFrame() : Ref<Frame>();
}

void CompImpl::setCursor(uint32_t cursor)
{
    if (cursor == m_cursor)
        return;
    m_cursor = cursor;
    if (!m_attached)
        return;
    if (Ref<Frame> const frame = getFrame())
        frame->impl()->refreshCursor();
}

void CompImpl::requestFocus()
{
    if (Ref<Frame> frame = getFrame())
        frame->focus(Ref<ContainerInt>(this));
}

bool CompImpl::hasFocus()
{
    Ref<Frame> frame = getFrame();
    return frame && is(frame->focused());
}

bool CompImpl::containsFocus()
{
    Ref<Frame> frame = getFrame();
    if (!frame)
        return false;
    for (CompImpl* at = of(frame->focused()); at; at = at->parentImpl()) {
        if (at == this)
            return true;
    }
    return false;
}

void CompImpl::setSizeLimits(uint32_t minW, uint32_t minH, uint32_t maxW, uint32_t maxH)
{
    m_sizeLimits[0] = minW;
    m_sizeLimits[1] = minH;
    m_sizeLimits[2] = maxW;
    m_sizeLimits[3] = maxH;
}

void CompImpl::setFixedSize(uint32_t w, uint32_t h)
{
    setSizeLimits(w, h, w, h);
}

void CompImpl::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    m_channels[10]->fire(
        Ref<Event>(new EnableEv(enabled ? EnableEv::enabled : EnableEv::disabled, Ref<ContainerInt>(this))));
    Ref<Frame> frame = getFrame();
    if (!frame)
        return;
    if (!enabled && hasFocus())
        frame->focusAway();
    else if (enabled && !frame->focused())
        frame->focusNext();
}

bool CompImpl::isShowing()
{
    if (!m_visible || !m_attached)
        return false;
    CompImpl* parent = parentImpl();
    return !parent || parent->isShowing();
}

void CompImpl::setActive(bool active)
{
    m_active = active;
    for (uint32_t i = 0; i < m_children->count(); ++i)
        of(m_children->get(i))->setActive(active);
    if (m_channels[9]->count() != 0)
        m_channels[9]->fire(
            Ref<Event>(new ActiveEv(active ? ActiveEv::activated : ActiveEv::deactivated, Ref<ContainerInt>(this))));
}

void CompImpl::setClipped(bool clipped)
{
    if (clipped == m_clipped)
        return;
    m_clipped = clipped;
    // The parent derives this component's clip, so it is the one to redo it.
    CompImpl* parent = parentImpl();
    if (parent)
        parent->requestClipUpdate();
    else
        requestClipUpdate();
}

void CompImpl::requestClipUpdate()
{
    markPending(clipUpdate, reachAncestors, reachSelf);
}

Ref<ContainerInt> CompImpl::root()
{
    CompImpl* parent = parentImpl();
    return parent ? parent->root() : Ref<ContainerInt>(this);
}

void CompImpl::setParent(Ref<ContainerInt> const& parent)
{
    m_parent = parent;
}

Ref<ContainerInt> CompImpl::parent()
{
    return m_parent.lock();
}

void CompImpl::ins(Ref<ContainerInt> const& child)
{
    ins(m_children->count(), child);
}

void CompImpl::ins(uint32_t index, Ref<ContainerInt> const& item)
{
    CompImpl* child = of(item);
    if (!child || child == this || child->m_parent.lock())
        return;
    if (!m_children->ins(index, item))
        return;
    child->setParent(Ref<ContainerInt>(this));
    child->setAttached(m_attached);
    // The child's clip is derived from this component's; without one it would not paint.
    if (m_clip)
        requestClipUpdate();
    child->invalidateLayout(true);
    child->repaintAll();
    addSubtreeBits(child->m_subtreePending);
    Ref<Frame> frame = getFrame();
    if (frame && !frame->focused())
        frame->focusNext();
}

void CompImpl::del(Ref<ContainerInt> const& item)
{
    for (uint32_t i = 0; i < m_children->count(); ++i) {
        Ref<ContainerInt> entry = m_children->get(i);
        if (!of(entry)->is(item))
            continue;
        if (m_hovered.lock() == entry)
            m_hovered = WeakRef<ContainerInt>();
        CompImpl* child = of(entry);
        Ref<Frame> frame = getFrame();
        if (frame && child->containsFocus()) {
            // Keep the focus from landing inside the leaving subtree.
            bool const focusable = child->m_focusable;
            bool const traversable = child->m_focusTraversable;
            child->m_focusable = false;
            child->m_focusTraversable = false;
            frame->focusAway();
            child->m_focusable = focusable;
            child->m_focusTraversable = traversable;
        }
        m_children->del(i);
        child->setAttached(false);
        child->setParent(Ref<ContainerInt>());
        repaintAll();
        invalidateLayout(true);
        return;
    }
}

void CompImpl::delAt(uint32_t index)
{
    Ref<ContainerInt> entry = m_children->get(index);
    if (entry)
        del(entry);
}

Ref<ContainerInt> CompImpl::child(uint32_t index)
{
    return m_children->get(index);
}

Ref<TList<Ref<ContainerInt>>> CompImpl::children()
{
    return m_children->copy();
}

uint32_t CompImpl::count()
{
    return m_children->count();
}

Ref<ContainerInt> CompImpl::childAt(int32_t x, int32_t y)
{
    for (uint32_t i = 0; i < m_children->count(); ++i) {
        Ref<ContainerInt> entry = m_children->get(i);
        CompImpl* child = of(entry);
        if (child->m_visible && child->contains(x, y))
            return entry;
    }
    return Ref<ContainerInt>();
}

bool CompImpl::contains(int32_t x, int32_t y)
{
    return Rect(m_pos, m_size).contains(Point(x, y));
}

bool CompImpl::is(Ref<ContainerInt> const& other)
{
    return other && of(other) == this;
}

void CompImpl::setAttached(bool attached)
{
    if (attached == m_attached)
        return;
    m_attached = attached;
    if (attached) {
        m_attachment = ++s_attachments;
        m_painted = false;
    }
    for (uint32_t i = 0; i < m_children->count(); ++i)
        of(m_children->get(i))->setAttached(attached);
}

uint32_t CompImpl::lastAttachment()
{
    return s_attachments;
}

bool CompImpl::paintedSinceAttachedAfter(uint32_t attachment, uint32_t* paintedAt)
{
    // The count wraps: compare the distance.
    if (!m_attached || !m_painted || m_attachment - attachment - 1 >= 0x80000000u)
        return false;
    *paintedAt = m_paintedAt;
    return true;
}

void CompImpl::setOffset(int32_t x, int32_t y)
{
    m_offset = Point(x, y);
    markPending(scroll, reachAncestors, reachSelf);
}

void CompImpl::showRect(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t a, uint32_t b)
{
    if (Ref<CompScroller> scroller = m_scroller.lock()) {
        scroller->showRect(x, y, w, h, a, b);
        return;
    }
    if (CompImpl* parent = parentImpl()) {
        Point const shift = minus(m_pos, m_appliedOffset);
        parent->showRect(x + shift.x, y + shift.y, w, h, a, b);
    }
}

void CompImpl::showSelf()
{
    if (CompImpl* parent = parentImpl()) {
        Point const at = minus(m_pos, m_appliedOffset);
        parent->showRect(at.x, at.y, m_size.width, m_size.height, Align::left, Align::top);
    }
}

// --- LayoutItem ---

void CompImpl::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (Ref<Frame> frame = getFrame()) {
        if (!visible && containsFocus())
            frame->focusAway();
        else if (visible && !frame->focused())
            frame->focusNext();
    }
    if (CompImpl* parent = parentImpl())
        parent->repaintAll();
}

void CompImpl::setSize(uint32_t width, uint32_t height)
{
    if (width == m_size.width && height == m_size.height)
        return;
    m_size = Dim(width, height);
    invalidateLayout(false);
    requestClipUpdate();
    repaintAll();
    if (CompImpl* parent = parentImpl())
        parent->repaintAll();
    m_resized = true;
    markPending(geometry, reachAncestors, reachSelf);
}

void CompImpl::setPos(int32_t x, int32_t y)
{
    if (x == m_pos.x && y == m_pos.y)
        return;
    m_pos = Point(x, y);
    repaintAll();
    requestClipUpdate();
    if (CompImpl* parent = parentImpl())
        parent->repaintAll();
    m_moved = true;
    markPending(geometry, reachAncestors, reachSelf);
}

void CompImpl::invalidateLayout(bool up)
{
    if (!up) {
        markPending(layout, reachAncestors, reachSelf);
        m_sizeCacheValid = false;
        return;
    }
    markPending(layout, reachAncestors, reachAncestors);
    for (CompImpl* at = this; at; at = at->parentImpl())
        at->m_sizeCacheValid = false;
}

void CompImpl::repaintAll()
{
    markPending(wholeArea, reachAncestors, reachSelf);
}

Dim CompImpl::childSizeOf(uint32_t index, uint32_t kind, uint32_t levelW, uint32_t levelH)
{
    CompImpl* child = of(m_children->get(index));
    return child ? child->sizeOf(kind, levelW, levelH) : Dim(0, 0);
}

Dim CompImpl::sizeOf(uint32_t kind, uint32_t levelW, uint32_t levelH)
{
    if (!m_sizeCacheValid) {
        m_minSize = computeSize(0, levelW, levelH);
        m_prefSize = computeSize(1, levelW, levelH);
        m_maxSizes[0] = m_prefSize;
        for (uint32_t i = 1; i < 5; ++i) {
            m_maxSizes[i] = computeSize(2, i, i);
            if (m_expand[0] && levelW <= m_stretch[0])
                m_maxSizes[i].width = Dim::unbounded;
            if (m_expand[1] && levelH <= m_stretch[1])
                m_maxSizes[i].height = Dim::unbounded;
        }
        m_sizeCacheValid = true;
    }
    if (kind == 0)
        return m_minSize;
    if (kind == 1)
        return m_prefSize;
    // Levels above 4 are outside the table; the last entry answers for them.
    uint32_t const w = levelW < 5 ? levelW : 4;
    uint32_t const h = levelH < 5 ? levelH : 4;
    return Dim(m_maxSizes[w].width, m_maxSizes[h].height);
}

Dim CompImpl::computeSize(uint32_t kind, uint32_t a, uint32_t b)
{
    if (Ref<CompSizer> sizer = m_sizer.lock()) {
        Dim result;
        if (kind != 2) {
            sizer->size(&result, kind);
            return result;
        }
        Dim preferred;
        Dim maximum;
        sizer->size(&preferred, 1);
        sizer->size(&maximum, 2);
        result.width = m_stretch[0] < a ? preferred.width : m_expand[0] ? Dim::unbounded : maximum.width;
        result.height = m_stretch[1] < b ? preferred.height : m_expand[1] ? Dim::unbounded : maximum.height;
        return result;
    }
    if (m_layout) {
        Ref<LayoutItem> self(this);
        Dim preferred;
        m_layout->size(&preferred, self, 1, a, b);
        if (kind == 1)
            return preferred;
        Dim result;
        if (kind == 0) {
            m_layout->size(&result, self, 0, a, b);
            return result;
        }
        if (kind != 2)
            return Dim();
        m_layout->size(&result, self, 2, a, b);
        if (m_stretch[0] >= a && m_expand[0])
            result.width = Dim::unbounded;
        if (m_stretch[1] >= b && m_expand[1])
            result.height = Dim::unbounded;
        return result;
    }
    return m_size;
}

uint32_t CompImpl::layoutHeight(uint32_t a, uint32_t b)
{
    return m_layout ? m_layout->heightForWidth(Ref<LayoutItem>(this), a, b) : m_size.height;
}

uint32_t CompImpl::layoutWidth(uint32_t a, uint32_t b)
{
    return m_layout ? m_layout->widthForHeight(Ref<LayoutItem>(this), a, b) : m_size.width;
}

uint32_t CompImpl::childCount()
{
    return m_children->count();
}

Ref<LayoutItem> CompImpl::childItem(uint32_t index)
{
    CompImpl* child = of(m_children->get(index));
    return child ? Ref<LayoutItem>(child) : Ref<LayoutItem>();
}

namespace {

template <class T, unsigned N> bool store(T (&field)[N], T const (&value)[N])
{
    bool changed = false;
    for (unsigned i = 0; i < N; ++i) {
        changed = changed || field[i] != value[i];
        field[i] = value[i];
    }
    return changed;
}

}

void CompImpl::stretch(uint32_t* w, uint32_t* h)
{
    *w = m_stretch[0];
    *h = m_stretch[1];
}
void CompImpl::setStretch(uint32_t w, uint32_t h)
{
    uint32_t const value[2] = { w, h };
    if (store(m_stretch, value))
        invalidateLayout(true);
}

void CompImpl::insets(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    *left = m_insets[0];
    *top = m_insets[1];
    *right = m_insets[2];
    *bottom = m_insets[3];
}
void CompImpl::setInsets(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    int32_t const value[4] = { left, top, right, bottom };
    if (store(m_insets, value))
        invalidateLayout(true);
}

void CompImpl::margins(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    *left = m_margins[0];
    *top = m_margins[1];
    *right = m_margins[2];
    *bottom = m_margins[3];
}
void CompImpl::setMargins(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    int32_t const value[4] = { left, top, right, bottom };
    if (store(m_margins, value))
        invalidateLayout(true);
}

void CompImpl::alignment(uint32_t* horizontal, uint32_t* vertical)
{
    *horizontal = m_alignment[0];
    *vertical = m_alignment[1];
}
void CompImpl::setAlignment(uint32_t horizontal, uint32_t vertical)
{
    uint32_t const value[2] = { horizontal, vertical };
    if (store(m_alignment, value))
        invalidateLayout(true);
}

void CompImpl::contentAlignment(uint32_t* horizontal, uint32_t* vertical)
{
    *horizontal = m_contentAlignment[0];
    *vertical = m_contentAlignment[1];
}
void CompImpl::setContentAlignment(uint32_t horizontal, uint32_t vertical)
{
    uint32_t const value[2] = { horizontal, vertical };
    if (store(m_contentAlignment, value))
        invalidateLayout(true);
}

void CompImpl::expand(bool* horizontal, bool* vertical)
{
    *horizontal = m_expand[0];
    *vertical = m_expand[1];
}
void CompImpl::setExpand(bool horizontal, bool vertical)
{
    bool const value[2] = { horizontal, vertical };
    if (store(m_expand, value))
        invalidateLayout(true);
}

void CompImpl::spacing(uint32_t* horizontal, uint32_t* vertical)
{
    *horizontal = m_spacing[0];
    *vertical = m_spacing[1];
}
void CompImpl::setSpacing(uint32_t horizontal, uint32_t vertical)
{
    uint32_t const value[2] = { horizontal, vertical };
    if (store(m_spacing, value))
        invalidateLayout(true);
}

void CompImpl::fill(bool* horizontal, bool* vertical)
{
    *horizontal = m_fill[0];
    *vertical = m_fill[1];
}
void CompImpl::setFill(bool horizontal, bool vertical)
{
    bool const value[2] = { horizontal, vertical };
    if (store(m_fill, value))
        invalidateLayout(true);
}

void CompImpl::layoutData(uint32_t* a, uint32_t* b)
{
    *a = m_layoutData[0];
    *b = m_layoutData[1];
}
void CompImpl::setLayoutData(uint32_t a, uint32_t b)
{
    m_layoutData[0] = a;
    m_layoutData[1] = b;
}

// --- pointer input ---

Ref<MouseEv> CompImpl::forChild(uint32_t id, Point point, CompImpl* child, Ref<MouseEv> const& event)
{
    return Ref<MouseEv>(
        new MouseEv(id, minus(point, child->m_pos), event->motion(), event->button(), event->timestamp()));
}

// The hovered child becomes `under`: the one it was hears that the pointer left, the new one that it entered.
void CompImpl::hover(Ref<ContainerInt> const& under, uint32_t timestamp)
{
    Ref<ContainerInt> hovered = m_hovered.lock();
    if (hovered == under)
        return;
    if (hovered)
        of(hovered)->mouseLeave(Ref<MouseEv>(new MouseEv(MouseEv::left, Point(), Point(), timestamp)));
    m_hovered = under;
    if (CompImpl* child = of(under))
        child->mouseEnter(Ref<MouseEv>(new MouseEv(MouseEv::entered, timestamp)));
}

void CompImpl::mouseMove(Ref<MouseEv> const& event)
{
    Ref<ContainerInt> under = childAt(event->pos().x, event->pos().y);
    hover(under, event->timestamp());
    if (CompImpl* child = of(under))
        child->mouseMove(forChild(MouseEv::move, plus(event->pos(), m_offset), child, event));
    m_channels[4]->fire(event);
}

void CompImpl::mousePress(Ref<MouseEv> const& event)
{
    Point const point = plus(event->pos(), m_offset);
    // The child is held for its delivery: a handler may take it out of the tree.
    // The release and the drags go to the hovered child: it is the pressed one,
    // even when no move led there (a window that opened under a resting pointer).
    Ref<ContainerInt> const target = childAt(point.x, point.y);
    hover(target, event->timestamp());
    if (CompImpl* child = of(target))
        child->mousePress(forChild(MouseEv::press, point, child, event));
    m_channels[2]->fire(event);
}

CompImpl* CompImpl::deepestAt(Point point)
{
    Point const inner = plus(point, m_offset);
    CompImpl* const child = of(childAt(inner.x, inner.y));
    return child ? child->deepestAt(minus(inner, child->m_pos)) : this;
}

void CompImpl::mouseRelease(Ref<MouseEv> const& event)
{
    Ref<ContainerInt> const target = m_hovered.lock();
    if (CompImpl* child = of(target))
        child->mouseRelease(forChild(MouseEv::release, plus(event->pos(), m_offset), child, event));
    m_channels[3]->fire(event);
}

void CompImpl::mouseDrag(Ref<MouseEv> const& event)
{
    Ref<ContainerInt> const target = m_hovered.lock();
    if (CompImpl* child = of(target))
        child->mouseDrag(forChild(MouseEv::drag, plus(event->pos(), m_offset), child, event));
    m_channels[5]->fire(event);
}

void CompImpl::mouseEnter(Ref<MouseEv> const& event)
{
    m_hoveredInside = true;
    m_channels[6]->fire(event);
}

void CompImpl::mouseLeave(Ref<MouseEv> const& event)
{
    Ref<ContainerInt> hovered = m_hovered.lock();
    if (CompImpl* child = of(hovered))
        child->mouseLeave(Ref<MouseEv>(new MouseEv(MouseEv::left, Point(), Point(), event->timestamp())));
    m_hovered = WeakRef<ContainerInt>();
    m_hoveredInside = false;
    m_channels[7]->fire(event);
}
