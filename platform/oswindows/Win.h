#pragma once

#include "platform/osgeometry/Point.h"
#include "platform/osgeometry/Rect.h"
#include "platform/osgeometry/Region.h"
#include "platform/osgraphics/GfxConnection.h"
#include "platform/oswindows/DrawSurface.h"
#include "platform/oswindows/OswindowsApi.h"
#include "platform/oswindows/WinGroup.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

class String;

// A window: a view of the graphics server, placed and stacked by the window
// manager, whose input reaches its group. Other images call these by slot, so
// their order is fixed.
class OSWINDOWS_API Win : public Object {
public:
    static constexpr uint32_t noId = 0;

    // Hidden, at (0, 0), with an empty area until setRegion. The parent and the
    // title are kept for the window manager; the flags are unused. Empty when the
    // group is empty or memory is short. Without a graphics server the window
    // takes part in input but shows nothing.
    static Ref<Win> create(Ref<WinGroup> group, Ref<Win> parent, Ref<String> title, uint32_t flags);

    ~Win() override;

    // Screen position of the window's top-left corner.
    virtual void setPos(int32_t x, int32_t y);
    virtual void pos(Point* out);
    virtual void setStyle(uint32_t style);
    // Brings the window to the front and gives it the keyboard.
    virtual void toFront();
    // The window's area in its own coordinates; input is hit-tested against it.
    virtual void setRegion(Ref<Region> region);
    // Keeps an object for the window's owner (nothing reads it).
    virtual void setOwnerData(Ref<Object> data);
    // Never noId.
    virtual uint32_t id();
    virtual void setVisible(bool on);
    // Sends the window to the back.
    virtual void toBack();
    // Keeps the window above those without the mark (1 on, 0 off).
    virtual void setKeepAbove(uint32_t on);
    virtual Ref<DrawSurface> surface();
    virtual void setCursor(uint32_t shape);

    // The window manager's side.
    Ref<WinGroup> group() const { return m_group; }
    bool visible() const { return m_visible; }
    bool keptAbove() const { return m_keepAbove; }
    Point position() const { return m_position; }
    Ref<Region> region() const { return m_region; }
    // True when the screen point lies in the window's area.
    bool covers(Point screen) const;
    uint32_t viewHandle() const { return m_view.view; }
    uint32_t cursor() const { return m_cursor; }
    // The window manager sets these under its lock, since its input threads read them.
    void setPlacement(Point position, Ref<Region> const& region)
    {
        m_position = position;
        m_region = region;
    }
    void setShown(bool on) { m_visible = on; }
    void setShape(uint32_t shape) { m_cursor = shape; }
    // The group's mouse grab round in which the window was last shown, 0 when none.
    uint32_t shownInGrab() const { return m_shownInGrab; }
    void setShownInGrab(uint32_t round) { m_shownInGrab = round; }
    // Hands the position and area to the view.
    void placeView();
    void showView();

private:
    Win(Ref<WinGroup> group, Ref<Win> parent, Ref<String> title, Ref<GfxConnection> connection,
        GfxConnection::ViewHandles view, Ref<DrawSurface> surface, uint32_t id);

    Ref<WinGroup> m_group;
    Ref<Win> m_parent;
    Ref<String> m_title;
    Ref<GfxConnection> m_connection;
    GfxConnection::ViewHandles m_view;
    Ref<DrawSurface> m_surface;
    Ref<Region> m_region;
    // The shape the view was last given.
    Ref<Region> m_shapeSent;
    Ref<Object> m_ownerData;
    Point m_position;
    uint32_t m_id;
    uint32_t m_style = 0;
    uint32_t m_cursor = 0;
    uint32_t m_shownInGrab = 0;
    bool m_visible = false;
    bool m_keepAbove = false;
};
