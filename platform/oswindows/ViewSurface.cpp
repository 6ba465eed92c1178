#include "platform/oswindows/ViewSurface.h"

Ref<ViewSurface> ViewSurface::create(Ref<GfxConnection> connection, uint32_t graphic)
{
    Ref<Region> damage = Region::create();
    if (!damage)
        return Ref<ViewSurface>();
    return Ref<ViewSurface>(
        new ViewSurface(static_cast<Ref<GfxConnection>&&>(connection), graphic, static_cast<Ref<Region>&&>(damage)));
}

ViewSurface::ViewSurface(Ref<GfxConnection> connection, uint32_t graphic, Ref<Region> damage)
    : m_connection(static_cast<Ref<GfxConnection>&&>(connection))
    , m_graphic(graphic)
    , m_origin(0, 0)
    , m_damage(static_cast<Ref<Region>&&>(damage))
{
}

ViewSurface::~ViewSurface() = default;

Rect ViewSurface::moved(Rect rect) const
{
    return Rect(rect.left + m_origin.x, rect.top + m_origin.y, rect.right + m_origin.x, rect.bottom + m_origin.y);
}

void ViewSurface::line(Point from, Point to, uint32_t colour)
{
    if (m_connection)
        m_connection->line(m_graphic, Point(from.x + m_origin.x, from.y + m_origin.y),
                           Point(to.x + m_origin.x, to.y + m_origin.y), colour);
}

void ViewSurface::hline(int32_t x1, int32_t y, int32_t x2, uint32_t colour)
{
    fillRect(Rect(x1 < x2 ? x1 : x2, y, x1 < x2 ? x2 : x1, y), colour);
}

void ViewSurface::vline(int32_t x, int32_t y1, int32_t y2, uint32_t colour)
{
    fillRect(Rect(x, y1 < y2 ? y1 : y2, x, y1 < y2 ? y2 : y1), colour);
}

void ViewSurface::frameRect(Rect rect, uint32_t colour)
{
    if (m_connection)
        m_connection->frameRect(m_graphic, moved(rect), colour);
}

void ViewSurface::fillRect(Rect rect, uint32_t colour)
{
    if (m_connection)
        m_connection->fillRect(m_graphic, moved(rect), colour);
}

void ViewSurface::drawImage(Ref<Image> image, Rect source, Rect destination)
{
    if (m_connection && image && image->serverHandle())
        m_connection->drawImage(m_graphic, image->serverHandle(), source, moved(destination));
}

void ViewSurface::drawImageAt(Ref<Image> image, Point topLeft)
{
    if (!image)
        return;
    Dim const size = image->size();
    if (size.width == 0 || size.height == 0)
        return;
    Rect const whole(Point(0, 0), size);
    drawImage(image, whole, Rect(topLeft, size));
}

void ViewSurface::copyArea(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t destX, int32_t destY)
{
    if (m_connection)
        m_connection->copyRect(m_graphic, Rect(left, top, right, bottom), Point(destX, destY));
}

void ViewSurface::flush()
{
    // Every request is drawn before the server answers it.
}

void ViewSurface::setClip(Ref<Region> clip)
{
    if (m_connection)
        m_connection->setClip(m_graphic, clip);
}

void ViewSurface::damage(Ref<Region>* out)
{
    *out = m_damage;
    Ref<Region> const empty = Region::create();
    if (empty)
        m_damage = empty;
}

void ViewSurface::addDamage(Ref<Region> region)
{
    if (!region)
        return;
    Ref<Region> const united = Region::unite(m_damage, region);
    if (united)
        m_damage = united;
}

void ViewSurface::collectDamage()
{
    if (!m_connection)
        return;
    Ref<Region> const exposed = m_connection->takeRepaintArea(m_graphic);
    if (exposed && !exposed->isEmpty())
        addDamage(exposed);
}

void ViewSurface::setOrigin(int32_t x, int32_t y)
{
    m_origin = Point(x, y);
}
