#pragma once

#include "gui/base/Comp.h"
#include "gui/base/EventNode.h"
#include "gui/base/Frame.h"
#include "gui/widgets/GuiwidgetsApi.h"
#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Point.h"
#include "runtime/Object.h"
#include "runtime/String.h"

#include <cstdint>

// A secondary window owned by a parent frame. It can block the parent while it is
// open and centre itself on the screen when shown; a close request of the window
// manager leaves it open, only hide closes it. Its content goes into comp.
class GUIWIDGETS_API Dialog : public Object {
public:
    // Flags: the parent is blocked while the dialog is open.
    static constexpr uint32_t modal = 0x1;
    // Sized to its content and centred on the screen at each show.
    static constexpr uint32_t centred = 0x2;
    // Passed on to the frame as its window style bit 0x20.
    static constexpr uint32_t frameStyle = 0x4;

    // Empty when memory is short or no frame can be opened.
    static Ref<Dialog> create(Ref<Frame> parent, Ref<String> title, uint32_t flags);
    ~Dialog() override;

    virtual Point pos() = 0;
    virtual void pos(int32_t x, int32_t y) = 0;
    virtual Dim size() = 0;
    virtual void size(Dim size) = 0;
    virtual Ref<Frame> frame() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // The frame's root component, which holds the content.
    virtual Ref<Comp> comp() = 0;
    // The channel on which the content's code raises its results.
    virtual Ref<EventNode> onDialog() = 0;
};
