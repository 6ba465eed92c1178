#pragma once

#include "gui/base/ContainerInt.h"
#include "gui/base/EventNode.h"
#include "gui/base/FrameCloseHdlr.h"
#include "gui/base/GuibaseApi.h"
#include "platform/osgeometry/Dim.h"
#include "platform/osgeometry/Point.h"
#include "platform/osgeometry/Region.h"
#include "platform/oswindows/WinGroup.h"
#include "runtime/String.h"

#include <cstdint>

class FrameImpl;

// A top-level window with a root component ("FrameContent") that fills it. The
// frame owns the keyboard focus of its tree, gates and routes input to it, and
// answers the window manager's window events. Other images call the operations by
// slot, so their order is fixed; a new one goes after impl.
class GUIBASE_API Frame : public virtual RefCount {
public:
    // Windows open in the process's window group; empty when there is none or
    // memory is short. Flags go to the window manager unchanged.
    static Ref<Frame> create(Ref<String> title);
    static Ref<Frame> create(Ref<String> title, uint32_t flags);
    static Ref<Frame> create(Ref<Frame> parent, Ref<String> title, uint32_t flags);
    // The same in a given group.
    static Ref<Frame> create(Ref<WinGroup> group, Ref<Frame> parent, Ref<String> title, uint32_t flags);
    virtual ~Frame();

    // The stretch levels a frame sizes its content at until told others.
    static constexpr uint32_t defaultLevel = 3;

    virtual Ref<ContainerInt> content() = 0;
    virtual void setPos(int32_t x, int32_t y) = 0;
    virtual Point pos() = 0;
    virtual uint32_t style() = 0;
    virtual void setStyle(uint32_t style) = 0;
    // Brings the window to the front.
    virtual void winOp5() = 0;
    virtual void setRegion(Ref<Region> const& region) = 0;
    // Keeps an object with the window.
    virtual void winOp7(Ref<Object> const& data) = 0;
    virtual void setCloseHandler(Ref<FrameCloseHdlr> const& handler) = 0;
    // Repaints what the window's surface gathered as damage.
    virtual void repaintDamage() = 0;
    virtual uint32_t winId() = 0;
    virtual bool isVisible() = 0;
    virtual void visible(bool visible) = 0;
    // Sends the window to the back.
    virtual void winOp11() = 0;
    // Keeps the window above others (1) or not (0).
    virtual void winOp12(uint32_t on) = 0;
    virtual Dim size() = 0;
    virtual void setSize(uint32_t w, uint32_t h) = 0;
    virtual void levels(uint32_t* w, uint32_t* h) = 0;
    virtual void setLevels(uint32_t w, uint32_t h) = 0;
    // False when the focus stayed where it was.
    virtual bool focusNext() = 0;
    virtual bool focusPrev() = 0;
    virtual void focus(Ref<ContainerInt> const& comp) = 0;
    virtual void focusAway() = 0;
    virtual Ref<ContainerInt> focused() = 0;
    // Input is dropped while blocked (counted).
    virtual void blockInput() = 0;
    virtual void unblockInput() = 0;
    virtual void ignoreInputBefore(uint32_t timestamp) = 0;
    // Input goes to h instead of the components; the previous redirect is told
    // with an InputEv. Answers the frame's input channel.
    virtual Ref<EventNode> setInputHandler(Ref<EventHdlr> const& h) = 0;
    virtual void input(Ref<Object> const& source, Ref<Event> const& event) = 0;
    virtual void dispatch(Ref<Object> const& source, Ref<Event> const& event) = 0;
    virtual Ref<FrameImpl> impl() = 0;

    // Operations of our own, after those other images know by slot.

    // The content changed in a way the user has not seen yet (a new page): input
    // is dropped until the main loop has drawn it, and so is input stamped before
    // that drawing or within guardMs after it, which was aimed at what the window
    // showed before or made before the user could see the change.
    virtual void holdInputUntilDrawn(uint32_t guardMs) = 0;
};
