#pragma once

#include "gui/base/Comp.h"
#include "gui/base/EventNode.h"
#include "gui/base/Frame.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Rect.h"
#include "runtime/Object.h"

#include <cstdint>

// The modes of Popup::place.
namespace PopupPlace {
constexpr uint32_t belowAnchor = 6;
}

// A window of its own that opens next to a place of another window and closes
// when the mouse is pressed outside it. The owner fills its content. While it is
// open it may take the keyboard or mouse input of an owner frame.
class GUIWIDGETS_API Popup : public Object {
public:
    // Empty when memory is short.
    static Ref<Popup> create(Ref<Frame> owner, bool grabKeys, bool grabMouse);
    // Kept for callers that look a popup up by its frame or the other way round;
    // both answer an empty Ref.
    static Ref<Frame> frame(Ref<Popup> const& popup);
    static Ref<Popup> popup(Ref<Frame> const& frame);
    ~Popup() override;

    // Closes the popup for good and drops its frame.
    virtual void dispose() = 0;
    virtual void visible(bool visible) = 0;
    virtual Ref<ContainerInt> content() = 0;
    virtual Ref<Frame> frame() = 0;
    // In mode PopupPlace::belowAnchor: below the anchor (owner frame coordinates),
    // starting at its left edge, moved back onto the screen: above the anchor with
    // flipY, left of it with flipX, else against the screen's edge. Modes 1, 2 and
    // 4 leave the popup where it is.
    virtual void place(Rect anchor, uint32_t mode, bool flipX, bool flipY) = 0;
    virtual Dim size() = 0;
    virtual void size(uint32_t w, uint32_t h) = 0;
    // VisibleEv 0 when it opens, 1 when it closes.
    virtual Ref<EventNode> onShow() = 0;
    virtual Ref<EventNode> onHide() = 0;
};
