/*
 * Turns a view's position, shapes and visible region into the origins and clip regions of its two
 * graphics. A graphic's origin is the view's origin plus its own offset; its clip is its own shape
 * moved there and cut by the visible region. A new visible region or layout computes the clips
 * afresh, while a move only shifts the regions the graphics already have.
 */
#include "gfxserver/server/ScreenView.h"

namespace {

Point plus(Point a, Point b)
{
    a.add(b);
    return a;
}

}

// The regions start as new ones, not null, and the setters replace null the same way, so the clip
// computation always has regions to work on.
ScreenView::ScreenView()
    : m_shape(Region::create())
    , m_visibleRegion(Region::create())
    , m_shape1(Region::create())
    , m_shape2(Region::create())
{
}

ScreenView::~ScreenView() = default;

void ScreenView::setShape(Ref<Region> const& shape)
{
    m_shape = shape ? shape : Region::create();
    // The cached screen shape is dropped here and in setOrigin; screenShape builds it again when
    // next asked.
    m_screenShape.release();
}

Ref<Region> ScreenView::screenShape()
{
    if (!m_screenShape)
        m_screenShape = Region::create(m_shape, m_origin);
    return m_screenShape;
}

void ScreenView::updateClip(Ref<DeviceGraphic> const& graphic, Point offset, Ref<Region> const& shape)
{
    if (graphic)
        graphic->setClipRegion(Region::intersect(Region::create(shape, plus(m_origin, offset)), m_visibleRegion));
}

void ScreenView::setVisibleRegion(Ref<Region> const& region)
{
    m_changed = true;
    m_visibleRegion = region ? region : Region::create();
    updateClip(m_graphic2, m_offset2, m_shape2);
    updateClip(m_graphic1, m_offset1, m_shape1);
}

void ScreenView::setGraphicLayout(Point offset1, Ref<Region> const& shape1, Point offset2, Ref<Region> const& shape2)
{
    m_changed = true;
    m_offset1 = offset1;
    m_shape1 = shape1 ? shape1 : Region::create();
    m_offset2 = offset2;
    m_shape2 = shape2 ? shape2 : Region::create();
    // The origin is set along with the clip, as both depend on the offset.
    if (m_graphic2)
        m_graphic2->setOrigin(plus(m_origin, m_offset2));
    updateClip(m_graphic2, m_offset2, m_shape2);
    if (m_graphic1)
        m_graphic1->setOrigin(plus(m_origin, m_offset1));
    updateClip(m_graphic1, m_offset1, m_shape1);
}

void ScreenView::setOrigin(Point origin)
{
    // The distance moved has to be worked out before m_origin is overwritten: from (10, 20) to
    // (15, 30) it is (5, 10).
    Point delta = origin;
    delta.sub(m_origin);
    m_origin = origin;
    m_screenShape.release();
    Ref<DeviceGraphic> const graphics[2] = { m_graphic2, m_graphic1 };
    Point const offsets[2] = { m_offset2, m_offset1 };
    for (int i = 0; i < 2; ++i) {
        if (!graphics[i])
            continue;
        // These regions are in screen coordinates, so all three shift by the same distance. The
        // view's own visible region stays as it was until the next setVisibleRegion.
        Ref<Region> const clip = graphics[i]->clipRegion();
        Ref<Region> const client = graphics[i]->clientClip();
        Ref<Region> const repaint = graphics[i]->repaintArea();
        graphics[i]->setOrigin(plus(m_origin, offsets[i]));
        graphics[i]->setClipRegion(Region::create(clip, delta));
        graphics[i]->setClientClip(Region::create(client, delta));
        graphics[i]->setRepaintArea(Region::create(repaint, delta));
    }
}

void ScreenView::markChanged(Ref<Region> const& area)
{
    m_changed = true;
    if (m_graphic1)
        m_graphic1->addRepaintArea(area);
    if (m_graphic2)
        m_graphic2->addRepaintArea(area);
}

bool ScreenView::takeChanged()
{
    // Reading clears the flag, so changes made between two calls are reported once, together.
    bool const changed = m_changed;
    m_changed = false;
    return changed;
}
