#pragma once

#include "gui/base/Comp.h"
#include "gui/base/Frame.h"
#include "gui/base/MouseEv.h"
#include "platform/oslayout/LayoutItem.h"
#include "platform/oswindows/DrawSurface.h"
#include "runtime/Object.h"
#include "runtime/WeakRef.h"

// The one implementation of Comp, also its LayoutItem face. The main loop runs
// the pending work on a frame's root with runPending, kind by kind.
class GUIBASE_API CompImpl : public Object, public Comp, public LayoutItem {
public:
    // Kinds of pending work; the main loop runs them in the order of passOrder.
    enum PendingWork : uint32_t { wholeArea = 0, overlay = 1, layout = 2, geometry = 3, scroll = 4, clipUpdate = 6 };
    static PendingWork const passOrder[6];
    // How far a mark of pending work goes: nowhere, this component, this component
    // and its ancestors.
    enum Reach : uint32_t { reachNone = 0, reachSelf = 1, reachAncestors = 2 };

    // The component behind a component or widget; null for an empty Ref.
    static CompImpl* of(Ref<ContainerInt> const& item);

    CompImpl();
    ~CompImpl() override;
    // False when memory ran out while it was made.
    bool isComplete();

    // Comp
    Ref<Comp> comp() override;
    Ref<EventNode> onKeyPress() override { return m_channels[0]; }
    Ref<EventNode> onKeyRelease() override { return m_channels[1]; }
    Ref<EventNode> onMousePress() override { return m_channels[2]; }
    Ref<EventNode> onMouseRelease() override { return m_channels[3]; }
    Ref<EventNode> onMouseMove() override { return m_channels[4]; }
    Ref<EventNode> onMouseDrag() override { return m_channels[5]; }
    Ref<EventNode> onMouseEnter() override { return m_channels[6]; }
    Ref<EventNode> onMouseLeave() override { return m_channels[7]; }
    Ref<EventNode> onFocus() override { return m_channels[8]; }
    Ref<EventNode> onActive() override { return m_channels[9]; }
    Ref<EventNode> onEnable() override { return m_channels[10]; }
    Ref<EventNode> onMove() override { return m_channels[11]; }
    Ref<EventNode> onResize() override { return m_channels[12]; }
    void repaint() override;
    void invalidate(Ref<Region> const& region) override;
    void invalidateAll() override;
    void setLayout(Ref<Layout> const& layout) override;
    Point screenPos() override;
    Ref<Frame> getFrame() override;
    void setSizeLimits(uint32_t minW, uint32_t minH, uint32_t maxW, uint32_t maxH) override;
    void setFixedSize(uint32_t w, uint32_t h) override;
    void setEnabled(bool enabled) override;
    bool isEnabled() override { return m_enabled; }
    bool isShowing() override;
    void setActive(bool active) override;
    bool isActive() override { return m_active; }
    bool isClipped() override { return m_clipped; }
    void setClipped(bool clipped) override;
    bool isTransparent() override { return m_transparent; }
    void setTransparent(bool transparent) override { m_transparent = transparent; }
    uint32_t cursor() override { return m_cursor; }
    void setCursor(uint32_t cursor) override;
    bool isFocusable() override { return m_focusable; }
    void setFocusable(bool focusable) override { m_focusable = focusable; }
    bool isFocusTraversable() override { return m_focusTraversable; }
    void setFocusTraversable(bool traversable) override { m_focusTraversable = traversable; }
    void requestFocus() override;
    bool hasFocus() override;
    bool containsFocus() override;
    bool isHovered() override { return m_hoveredInside; }
    Ref<ContainerInt> root() override;
    void setParent(Ref<ContainerInt> const& parent) override;
    Ref<ContainerInt> parent() override;
    void ins(Ref<ContainerInt> const& child) override;
    void ins(uint32_t index, Ref<ContainerInt> const& child) override;
    void del(Ref<ContainerInt> const& child) override;
    void delAt(uint32_t index) override;
    Ref<ContainerInt> child(uint32_t index) override;
    Ref<TList<Ref<ContainerInt>>> children() override;
    uint32_t count() override;
    Ref<ContainerInt> childAt(int32_t x, int32_t y) override;
    bool contains(int32_t x, int32_t y) override;
    bool is(Ref<ContainerInt> const& other) override;
    void setAttached(bool attached) override;
    bool isAttached() override { return m_attached; }
    Point offset() override { return m_offset; }
    void setOffset(int32_t x, int32_t y) override;
    void showRect(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t a, uint32_t b) override;
    void showSelf() override;
    Ref<String> name() override { return m_name; }
    void setName(Ref<String> const& name) override { m_name = name; }
    void setPainter(Ref<CompPainter> const& painter) override { m_painter = painter; }
    void setOverlay(Ref<CompOverlay> const& overlay) override { m_overlay = overlay; }
    void setSizer(Ref<CompSizer> const& sizer) override { m_sizer = sizer; }
    void setScroller(Ref<CompScroller> const& scroller) override { m_scroller = scroller; }
    void setDebugFlags(uint32_t flags) override { m_debugFlags = flags; }

    // LayoutItem
    bool isVisible() override { return m_visible; }
    void setVisible(bool visible) override;
    Dim size() override { return m_size; }
    void setSize(uint32_t width, uint32_t height) override;
    Point pos() override { return m_pos; }
    void setPos(int32_t x, int32_t y) override;
    void invalidateLayout(bool up) override;
    void repaintAll() override;
    Dim childSizeOf(uint32_t index, uint32_t kind, uint32_t levelW, uint32_t levelH) override;
    Dim sizeOf(uint32_t kind, uint32_t levelW, uint32_t levelH) override;
    uint32_t layoutHeight(uint32_t a, uint32_t b) override;
    uint32_t layoutWidth(uint32_t a, uint32_t b) override;
    uint32_t childCount() override;
    Ref<LayoutItem> childItem(uint32_t index) override;
    void stretch(uint32_t* w, uint32_t* h) override;
    void setStretch(uint32_t w, uint32_t h) override;
    void insets(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) override;
    void setInsets(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void margins(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) override;
    void setMargins(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void alignment(uint32_t* horizontal, uint32_t* vertical) override;
    void setAlignment(uint32_t horizontal, uint32_t vertical) override;
    void contentAlignment(uint32_t* horizontal, uint32_t* vertical) override;
    void setContentAlignment(uint32_t horizontal, uint32_t vertical) override;
    void expand(bool* horizontal, bool* vertical) override;
    void setExpand(bool horizontal, bool vertical) override;
    void spacing(uint32_t* horizontal, uint32_t* vertical) override;
    void setSpacing(uint32_t horizontal, uint32_t vertical) override;
    void fill(bool* horizontal, bool* vertical) override;
    void setFill(bool horizontal, bool vertical) override;
    void layoutData(uint32_t* a, uint32_t* b) override;
    void setLayoutData(uint32_t a, uint32_t b) override;

    // Deferred work and painting.
    void requestClipUpdate();
    // Repaints a region (component coordinates) when showing; a transparent
    // component hands it to its parent so the background is painted first.
    void invalidateRegion(Ref<Region> const& region);
    void repaintRegion(Ref<Region> const& region, bool flush);
    void paint(bool flush);
    Ref<Region> clip() { return m_clip; }
    // Stores the visible area (window coordinates) and derives the children's.
    void setClip(Ref<Region> const& region);
    // The own surface, else the parent's.
    Ref<DrawSurface> surface();
    void setSurface(Ref<DrawSurface> const& surface) { m_surface = surface; }
    // Set on a frame's root; held weakly, the frame holds its root.
    void setFrame(Ref<Frame> const& frame) { m_frame = frame; }
    // A kind of PendingWork marked with the reach of the subtree bit (up) and of
    // the own bit (own).
    void markPending(uint32_t kind, uint32_t up, uint32_t own);
    void runPending(uint32_t kind);
    bool hasPending(uint32_t kind) { return (m_subtreePending >> kind) & 1; }

    // Pointer input, position in this component's coordinates. The deepest
    // component hears an event first, then each ancestor on its own channel.
    void mouseMove(Ref<MouseEv> const& event);
    void mousePress(Ref<MouseEv> const& event);
    void mouseRelease(Ref<MouseEv> const& event);
    void mouseDrag(Ref<MouseEv> const& event);
    void mouseEnter(Ref<MouseEv> const& event);
    void mouseLeave(Ref<MouseEv> const& event);
    // The deepest showing component at the point (this component's coordinates),
    // as a press there finds it; this one when no child is there.
    CompImpl* deepestAt(Point point);

    // Each attachment to a window's tree takes the next number of one count.
    static uint32_t lastAttachment();
    // Attached after that attachment and painted since, from *paintedAt on.
    bool paintedSinceAttachedAfter(uint32_t attachment, uint32_t* paintedAt);

private:
    void clearKind(uint32_t kind);
    void addSubtreeBits(uint32_t mask);
    void doWork(uint32_t kind);
    bool prepareSurface(Ref<DrawSurface>* out);
    Dim computeSize(uint32_t kind, uint32_t a, uint32_t b);
    void scrollContent(Ref<DrawSurface> const& surface);
    // Has the main loop repaint the damage just added to the surface.
    void awaitRepaint();
    void fireGeometryEvents();
    Ref<Region> wholeRect();
    CompImpl* parentImpl();
    void hover(Ref<ContainerInt> const& under, uint32_t timestamp);
    // The event moved into a child's coordinates (point is in this component's).
    static Ref<MouseEv> forChild(uint32_t id, Point point, CompImpl* child, Ref<MouseEv> const& event);

    WeakRef<ContainerInt> m_parent;
    Point m_pos;
    Dim m_size;
    uint32_t m_spacing[2] = { 0, 0 };
    uint32_t m_alignment[2] = { 1, 4 };
    uint32_t m_contentAlignment[2] = { 0, 0 };
    int32_t m_insets[4] = { 0, 0, 0, 0 };
    int32_t m_margins[4] = { 0, 0, 0, 0 };
    uint32_t m_stretch[2] = { 2, 2 };
    uint32_t m_layoutData[2] = { 2, 2 };
    bool m_expand[2] = { false, false };
    bool m_fill[2] = { false, false };
    Ref<TList<Ref<ContainerInt>>> m_children;
    Ref<Layout> m_layout;
    WeakRef<ContainerInt> m_hovered;
    bool m_active = false;
    bool m_visible = true;
    bool m_enabled = true;
    bool m_clipped = false;
    bool m_transparent = false;
    uint32_t m_cursor = parentCursor;
    bool m_focusable = false;
    bool m_focusTraversable = true;
    uint32_t m_subtreePending = 0;
    uint32_t m_ownPending = 0;
    Ref<String> m_name;
    uint32_t m_debugFlags = 0;
    bool m_hoveredInside = false;
    bool m_sizeCacheValid = false;
    Dim m_minSize;
    Dim m_prefSize;
    Dim m_maxSizes[5];
    uint32_t m_sizeLimits[4] = { 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu };
    Ref<DrawSurface> m_surface;
    Ref<Region> m_clip;
    WeakRef<Frame> m_frame;
    bool m_attached = false;
    uint32_t m_attachment = 0;
    bool m_painted = false;
    uint32_t m_paintedAt = 0;
    Point m_appliedOffset;
    Point m_offset;
    bool m_resized = false;
    bool m_moved = false;
    WeakRef<CompPainter> m_painter;
    WeakRef<CompOverlay> m_overlay;
    WeakRef<CompSizer> m_sizer;
    WeakRef<CompScroller> m_scroller;
    Ref<EventNode> m_channels[13];
};
