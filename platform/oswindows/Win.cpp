#include "platform/oswindows/Win.h"

#include "platform/oswindows/ViewSurface.h"
#include "platform/oswindows/WinDesk.h"
#include "runtime/String.h"

namespace {

// Gives the server back a view and its two graphics.
void releaseViewParts(Ref<GfxConnection> const& connection, GfxConnection::ViewHandles const& view)
{
    if (!connection)
        return;
    if (view.view)
        connection->releaseView(view.view);
    uint32_t const graphics[2] = { view.graphic1, view.graphic2 };
    for (uint32_t graphic : graphics) {
        if (graphic)
            connection->releaseGraphic(graphic);
    }
}

}

Ref<Win> Win::create(Ref<WinGroup> group, Ref<Win> parent, Ref<String> title, uint32_t)
{
    WinDesk& desk = WinDesk::instance();
    if (!group || !desk.ready())
        return Ref<Win>();
    Ref<GfxConnection> connection = GfxConnection::shared();
    GfxConnection::ViewHandles view;
    if (connection) {
        view = connection->createView();
        if (view.view == 0 || view.graphic1 == 0) {
            releaseViewParts(connection, view);
            return Ref<Win>();
        }
    }
    Ref<DrawSurface> surface = Ref<DrawSurface>::upcast(ViewSurface::create(connection, view.graphic1));
    if (!surface) {
        releaseViewParts(connection, view);
        return Ref<Win>();
    }
    Ref<Win> window(new Win(static_cast<Ref<WinGroup>&&>(group), static_cast<Ref<Win>&&>(parent),
                            static_cast<Ref<String>&&>(title), connection, view,
                            static_cast<Ref<DrawSurface>&&>(surface), desk.nextId()));
    if (!window) {
        releaseViewParts(connection, view);
        return window;
    }
    if (!desk.add(window.get())) {
        window->m_id = 0;
        return Ref<Win>();
    }
    return window;
}

Win::Win(Ref<WinGroup> group, Ref<Win> parent, Ref<String> title, Ref<GfxConnection> connection,
         GfxConnection::ViewHandles view, Ref<DrawSurface> surface, uint32_t id)
    : m_group(static_cast<Ref<WinGroup>&&>(group))
    , m_parent(static_cast<Ref<Win>&&>(parent))
    , m_title(static_cast<Ref<String>&&>(title))
    , m_connection(static_cast<Ref<GfxConnection>&&>(connection))
    , m_view(view)
    , m_surface(static_cast<Ref<DrawSurface>&&>(surface))
    , m_region(Region::create())
    , m_position(0, 0)
    , m_id(id)
{
}

Win::~Win()
{
    // A window that never joined the manager (m_id 0) has nothing to leave.
    if (m_id != 0)
        WinDesk::instance().remove(this);
    releaseViewParts(m_connection, m_view);
}

void Win::setPos(int32_t x, int32_t y)
{
    WinDesk::instance().place(this, Point(x, y), m_region);
}

void Win::pos(Point* out)
{
    *out = m_position;
}

void Win::setStyle(uint32_t style)
{
    m_style = style;
}

void Win::toFront()
{
    WinDesk::instance().raise(this);
}

void Win::setRegion(Ref<Region> region)
{
    if (region)
        WinDesk::instance().place(this, m_position, region);
}

void Win::setOwnerData(Ref<Object> data)
{
    m_ownerData = data;
}

uint32_t Win::id()
{
    return m_id;
}

void Win::setVisible(bool on)
{
    if (m_visible == on)
        return;
    WinDesk::instance().shown(this, on);
}

void Win::toBack()
{
    WinDesk::instance().lower(this);
}

void Win::setKeepAbove(uint32_t on)
{
    m_keepAbove = on != 0;
}

Ref<DrawSurface> Win::surface()
{
    return m_surface;
}

void Win::setCursor(uint32_t shape)
{
    WinDesk::instance().setCursor(this, shape);
}

bool Win::covers(Point screen) const
{
    return m_region && m_region->contains(Point(screen.x - m_position.x, screen.y - m_position.y));
}

void Win::placeView()
{
    if (!m_connection || !m_view.view)
        return;
    // A move keeps the shape: the server carries the pixels along instead of
    // asking for a repaint of the whole window.
    if (m_shapeSent && m_region && m_shapeSent->equal(m_region)) {
        m_connection->moveView(m_view.view, m_position);
        return;
    }
    m_connection->shapeView(m_view.view, m_position, m_region);
    m_shapeSent = m_region;
}

void Win::showView()
{
    if (m_connection && m_view.view)
        m_connection->showView(m_view.view, m_visible);
}
