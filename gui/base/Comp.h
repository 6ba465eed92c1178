#pragma once

#include "gui/base/CompOverlay.h"
#include "gui/base/CompPainter.h"
#include "gui/base/CompScroller.h"
#include "gui/base/CompSizer.h"
#include "gui/base/ContainerInt.h"
#include "gui/base/EventNode.h"
#include "gui/base/GuibaseApi.h"
#include "platform/osgeometry/Point.h"
#include "platform/osgeometry/Region.h"
#include "platform/oslayout/Layout.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

class Frame;

// The component every widget owns: a rectangle in its parent with a scroll offset,
// child components, state flags and event channels. Changes are recorded as
// pending work that the main loop runs phase by phase; nothing is laid out or
// painted at the moment it changes. Its sizes and layout parameters are reached
// through its LayoutItem face.
class GUIBASE_API Comp : public virtual ContainerInt {
public:
    static Ref<Comp> create();
    virtual ~Comp();

    // The pointer shape that stands for the parent's; the others are the window
    // manager's (PointerShapes).
    static constexpr uint32_t parentCursor = 8;

    virtual Ref<EventNode> onKeyPress() = 0;
    virtual Ref<EventNode> onKeyRelease() = 0;
    virtual Ref<EventNode> onMousePress() = 0;
    virtual Ref<EventNode> onMouseRelease() = 0;
    virtual Ref<EventNode> onMouseMove() = 0;
    virtual Ref<EventNode> onMouseDrag() = 0;
    virtual Ref<EventNode> onMouseEnter() = 0;
    virtual Ref<EventNode> onMouseLeave() = 0;
    virtual Ref<EventNode> onFocus() = 0;
    virtual Ref<EventNode> onActive() = 0;
    virtual Ref<EventNode> onEnable() = 0;
    virtual Ref<EventNode> onMove() = 0;
    virtual Ref<EventNode> onResize() = 0;

    // Asks for the overlay to be drawn again.
    virtual void repaint() = 0;
    // Adds the region (component coordinates) to the window's damage.
    virtual void invalidate(Ref<Region> const& region) = 0;
    virtual void invalidateAll() = 0;
    virtual void setLayout(Ref<Layout> const& layout) = 0;
    // Window position of the content origin.
    virtual Point screenPos() = 0;
    // The frame of the tree; empty when detached.
    virtual Ref<Frame> getFrame() = 0;
    virtual void setSizeLimits(uint32_t minW, uint32_t minH, uint32_t maxW, uint32_t maxH) = 0;
    virtual void setFixedSize(uint32_t w, uint32_t h) = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() = 0;
    // Visible, attached, and every ancestor showing.
    virtual bool isShowing() = 0;
    virtual void setActive(bool active) = 0;
    virtual bool isActive() = 0;
    virtual bool isClipped() = 0;
    virtual void setClipped(bool clipped) = 0;
    virtual bool isTransparent() = 0;
    virtual void setTransparent(bool transparent) = 0;
    // The pointer shape over the component, parentCursor for the parent's. A new
    // shape shows at once where the pointer is; PointerShapes::wait holds for
    // everything inside the component.
    virtual uint32_t cursor() = 0;
    virtual void setCursor(uint32_t cursor) = 0;
    virtual bool isFocusable() = 0;
    virtual void setFocusable(bool focusable) = 0;
    virtual bool isFocusTraversable() = 0;
    virtual void setFocusTraversable(bool traversable) = 0;
    virtual void requestFocus() = 0;
    virtual bool hasFocus() = 0;
    // This component or one of its descendants has the focus.
    virtual bool containsFocus() = 0;
    virtual bool isHovered() = 0;
    virtual Ref<ContainerInt> root() = 0;
    virtual void setParent(Ref<ContainerInt> const& parent) = 0;
    virtual Ref<ContainerInt> parent() = 0;
    // A child that already has a parent is left alone.
    virtual void ins(Ref<ContainerInt> const& child) = 0;
    virtual void ins(uint32_t index, Ref<ContainerInt> const& child) = 0;
    // A component that is not a child is ignored.
    virtual void del(Ref<ContainerInt> const& child) = 0;
    virtual void delAt(uint32_t index) = 0;
    virtual Ref<ContainerInt> child(uint32_t index) = 0;
    virtual Ref<TList<Ref<ContainerInt>>> children() = 0;
    virtual uint32_t count() = 0;
    // The first visible child (in insertion order) holding the point (content coordinates).
    virtual Ref<ContainerInt> childAt(int32_t x, int32_t y) = 0;
    // The point, in the parent's coordinates, lies in the component's rectangle.
    virtual bool contains(int32_t x, int32_t y) = 0;
    virtual bool is(Ref<ContainerInt> const& other) = 0;
    virtual void setAttached(bool attached) = 0;
    virtual bool isAttached() = 0;
    virtual Point offset() = 0;
    virtual void setOffset(int32_t x, int32_t y) = 0;
    virtual void showRect(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t a, uint32_t b) = 0;
    virtual void showSelf() = 0;
    virtual Ref<String> name() = 0;
    virtual void setName(Ref<String> const& name) = 0;
    virtual void setPainter(Ref<CompPainter> const& painter) = 0;
    virtual void setOverlay(Ref<CompOverlay> const& overlay) = 0;
    virtual void setSizer(Ref<CompSizer> const& sizer) = 0;
    virtual void setScroller(Ref<CompScroller> const& scroller) = 0;
    virtual void setDebugFlags(uint32_t flags) = 0;
};
