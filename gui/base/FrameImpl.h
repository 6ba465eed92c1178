#pragma once

#include "gui/base/CompImpl.h"
#include "gui/base/Frame.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/WinTimer.h"
#include "gui/base/WindowEv.h"
#include "platform/oswindows/Win.h"

// The one implementation of Frame.
class GUIBASE_API FrameImpl : public Object, public Frame {
public:
    // Key code of the focus traversal key.
    static constexpr uint32_t tabKey = 28;

    FrameImpl(Ref<Win> win, Ref<Frame> parent, uint32_t flags, Ref<EventNode> inputChannel, Ref<Comp> content);
    ~FrameImpl() override;

    Ref<ContainerInt> content() override;
    void setPos(int32_t x, int32_t y) override;
    Point pos() override;
    uint32_t style() override { return m_style; }
    void setStyle(uint32_t style) override;
    void winOp5() override;
    void setRegion(Ref<Region> const& region) override;
    void winOp7(Ref<Object> const& data) override;
    void setCloseHandler(Ref<FrameCloseHdlr> const& handler) override { m_closeHandler = handler; }
    void repaintDamage() override;
    uint32_t winId() override;
    bool isVisible() override { return m_visible; }
    void visible(bool visible) override;
    void winOp11() override;
    void winOp12(uint32_t on) override;
    Dim size() override { return m_size; }
    void setSize(uint32_t w, uint32_t h) override;
    void levels(uint32_t* w, uint32_t* h) override;
    void setLevels(uint32_t w, uint32_t h) override;
    bool focusNext() override;
    bool focusPrev() override;
    void focus(Ref<ContainerInt> const& comp) override;
    void focusAway() override;
    Ref<ContainerInt> focused() override { return m_focused; }
    void blockInput() override { ++m_inputBlock; }
    void unblockInput() override { --m_inputBlock; }
    // A mark ahead of the clock shows the wait pointer until the clock passes it.
    void ignoreInputBefore(uint32_t timestamp) override;
    Ref<EventNode> setInputHandler(Ref<EventHdlr> const& h) override;
    void input(Ref<Object> const& source, Ref<Event> const& event) override;
    void dispatch(Ref<Object> const& source, Ref<Event> const& event) override;
    Ref<FrameImpl> impl() override { return Ref<FrameImpl>(this); }
    // Components attached from now on came with the change: a press on one of
    // them is taken once it has shown for the guard, before the rest is drawn, and
    // so are the keys that reach the component such a press gave the focus. The
    // pointer shows the wait shape until the guard has passed.
    void holdInputUntilDrawn(uint32_t guardMs) override;

    // The main loop has drawn everything pending at `now`: a held frame takes the
    // input stamped more than its guard after it.
    void drawn(uint32_t now);
    bool inputHeldUntilDrawn() const { return m_heldUntilDrawn; }
    // True while the frame takes no input yet at `now`: a hold, its guard, or an
    // ignore mark ahead of the clock.
    bool waitsForInput(uint32_t now) const;
    // Gives the window the pointer shape for where the pointer was last.
    void refreshCursor();
    // The wait timer ran out: the pointer shows whether the frame still waits.
    void waitTimedOut();

    // False while the window has damage waiting to be repainted.
    bool exposedHandled() { return m_exposedHandled; }
    void setExposedHandled() { m_exposedHandled = true; }
    void clearExposedHandled() { m_exposedHandled = false; }
    void windowEvent(WindowEv const& event);
    // Hands the window's surface and this frame to the root.
    void attachContent();
    Ref<Win> win() { return m_win; }

private:
    void keyDispatch(Ref<KeyEv> const& event);
    void mouseDispatch(Ref<MouseEv> const& event);
    // Moves the focus to target (which qualifies), telling both sides.
    void moveFocus(Ref<ContainerInt> const& target);
    void updateCursor(Point pos);
    // The shape the components give the point: the deepest that names one, but a
    // wait shape holds for everything inside its component.
    uint32_t shapeAt(Point pos);
    // Runs the wait timer until the nearest wait end still ahead of now.
    void armWaitTimer(uint32_t now);
    // Whether the input gets past the block, the hold and the ignore mark.
    bool passesGates(Ref<KeyEv> const& key, Ref<MouseEv> const& mouse);
    // Whether input stamped at timestamp gets past a hold; mouse (empty for keys)
    // may land on content that came with the change.
    bool passesHold(Ref<MouseEv> const& mouse, uint32_t timestamp);
    // A key's repeat goes on only from a press this frame took, a button's drag or
    // release never from a press it dropped.
    bool continuesTakenPress(Ref<KeyEv> const& key, Ref<MouseEv> const& mouse) const;
    void notePress(Ref<KeyEv> const& key, Ref<MouseEv> const& mouse, bool taken);
    // After a press taken while the input is held: the keys go on to the component
    // it focused, when it focused the pressed one or one that holds it.
    void noteClickedField(Ref<Comp> const& pressed);
    bool keyTaken(uint32_t code) const;
    void setKeyTaken(uint32_t code, bool taken);
    void forgetKeys();
    CompImpl* root() { return CompImpl::of(m_content); }

    Dim m_size;
    Ref<Win> m_win;
    uint32_t m_cursor = 0;
    uint32_t m_flags;
    uint32_t m_style = 2;
    Ref<FrameCloseHdlr> m_closeHandler;
    Ref<EventHdlr> m_inputHandler;
    Ref<EventNode> m_inputChannel;
    Ref<ContainerInt> m_content;
    Ref<Frame> m_parent;
    bool m_visible = false;
    bool m_exposedHandled = true;
    uint32_t m_levels[2] = { defaultLevel, defaultLevel };
    uint32_t m_inputBlock = 0;
    // Input stamped up to m_ignoreBefore is dropped while m_ignoring; the first later
    // input ends it, so the clock may wrap without ever seeming to run backwards.
    uint32_t m_ignoreBefore = 0;
    bool m_ignoring = false;
    bool m_heldUntilDrawn = false;
    uint32_t m_holdGuardMs = 0;
    // After the drawing, input stamped up to m_holdEnd is held while m_holdGuarding.
    bool m_holdGuarding = false;
    uint32_t m_holdEnd = 0;
    // The last attachment before the hold (CompImpl::lastAttachment).
    uint32_t m_holdAttachment = 0;
    // The component a press focused while the input was held; its keys are taken.
    Ref<ContainerInt> m_clickedField;
    // Key codes whose press this frame took, a bit each: their repeats are taken.
    static constexpr uint32_t trackedKeys = 256;
    uint32_t m_keysTaken[trackedKeys / 32] = {};
    // Button numbers whose press this frame dropped: their drags and release are
    // dropped too. A release without a press seen here (a pop-up's) goes through.
    uint32_t m_buttonsDropped = 0;
    // The wait pointer's ends still ahead: the guard's (m_holdEnd) and the ignore
    // mark's (m_ignoreBefore).
    bool m_guardAhead = false;
    bool m_markAhead = false;
    Ref<WinTimer> m_waitTimer;
    Ref<EventHdlr> m_waitTimerHandler;
    // Where the pointer was last, in window coordinates.
    Point m_pointerAt;
    Ref<ContainerInt> m_focused;
};
