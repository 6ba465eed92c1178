#pragma once

#include "gfxserver/server/DeviceGraphic.h"
#include "platform/osgeometry/Point.h"
#include "platform/osgeometry/Region.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// A client's window on the screen: a shape at a position, and two graphics that
// draw into it, each with its own offset inside the view and its own shape. The
// desktop tells the view which part of the screen it is seen in; the view turns
// that into the clip regions of its graphics.
class ScreenView final : public Object {
public:
    ScreenView();
    ~ScreenView() override;

    uint32_t handle() const { return m_handle; }
    void setHandle(uint32_t handle) { m_handle = handle; }
    Point origin() const { return m_origin; }
    // Moves the graphics and all their regions with the view; repaints nothing.
    void setOrigin(Point origin);
    Ref<Region> shape() const { return m_shape; }
    void setShape(Ref<Region> const& shape);
    // The shape on the screen.
    Ref<Region> screenShape();
    bool isVisible() const { return m_visible; }
    void setVisibleFlag(bool visible) { m_visible = visible; }
    Ref<Region> visibleRegion() const { return m_visibleRegion; }
    void setVisibleRegion(Ref<Region> const& region);
    Ref<DeviceGraphic> graphic1() const { return m_graphic1; }
    void setGraphic1(Ref<DeviceGraphic> const& graphic) { m_graphic1 = graphic; }
    Ref<DeviceGraphic> graphic2() const { return m_graphic2; }
    void setGraphic2(Ref<DeviceGraphic> const& graphic) { m_graphic2 = graphic; }
    // Notes that the area needs repainting and adds it to both graphics' areas.
    void markChanged(Ref<Region> const& area);
    // True once after something changed.
    bool takeChanged();
    void setGraphicLayout(Point offset1, Ref<Region> const& shape1, Point offset2, Ref<Region> const& shape2);

private:
    void updateClip(Ref<DeviceGraphic> const& graphic, Point offset, Ref<Region> const& shape);

    Point m_origin;
    uint32_t m_handle = 0;
    Ref<Region> m_shape;
    Ref<Region> m_screenShape;
    Ref<Region> m_visibleRegion;
    bool m_visible = false;
    Ref<DeviceGraphic> m_graphic1;
    Ref<DeviceGraphic> m_graphic2;
    Point m_offset1;
    Point m_offset2;
    Ref<Region> m_shape1;
    Ref<Region> m_shape2;
    bool m_changed = false;
};
