/*
 * Runs a popup window and routes input while it is open. Opening it listens for mouse presses
 * through MouseGrabber and, when keys or mouse are to be grabbed, makes the popup the owner's
 * input handler; closing undoes both. Arriving events are sorted by the node they came from: owner
 * input is passed back or kept as the grab flags say, and a press outside the frame closes the
 * popup. Disposing drops the frame, after which the popup cannot be opened again.
 */
#include "gui/widgets/PopupImpl.h"

#include "gui/base/Comp.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/MouseGrabber.h"
#include "gui/base/VisibleEv.h"
#include "platform/oswindows/WinMan.h"
#include "runtime/Sys.h"
#include "runtime/TList.h"

namespace {

// Every popup not yet disposed. Entries do not hold their popups: one that is
// dropped without dispose leaves the list as it dies.
TList<PopupImpl*>* s_popups = nullptr;

TList<PopupImpl*>* popups()
{
    if (!s_popups) {
        Ref<TList<PopupImpl*>> made = TList<PopupImpl*>::create();
        if (made) {
            made->incRef(); // kept for the life of the process
            s_popups = made.get();
        }
    }
    return s_popups;
}

// Does nothing for a popup that is no longer listed, so the destructor can call it again after
// dispose.
void unlist(PopupImpl* popup)
{
    if (!s_popups)
        return;
    for (uint32_t i = 0; i < s_popups->count(); ++i) {
        if (s_popups->get(i) == popup) {
            s_popups->del(i);
            return;
        }
    }
}

}

Popup::~Popup() = default;

Ref<Popup> Popup::create(Ref<Frame> owner, bool grabKeys, bool grabMouse)
{
    Ref<PopupImpl> popup(new PopupImpl(owner, grabKeys, grabMouse));
    if (!popup || !popup->isComplete())
        return Ref<Popup>();
    return popup;
}

Ref<Frame> Popup::frame(Ref<Popup> const&)
{
    return Ref<Frame>();
}

Ref<Popup> Popup::popup(Ref<Frame> const&)
{
    return Ref<Popup>();
}

PopupImpl::PopupImpl(Ref<Frame> const& owner, bool grabKeys, bool grabMouse)
    : m_owner(owner)
    , m_grabKeys(grabKeys)
    , m_grabMouse(grabMouse)
{
    lockRef();
    m_frame = Frame::create(Ref<Frame>(), String::create(""), 0);
    if (m_frame)
        m_frame->setStyle(4);
    m_showChannel = EventNode::create();
    m_hideChannel = EventNode::create();
    if (TList<PopupImpl*>* list = popups())
        m_listed = list->ins(list->count(), this);
    unlockRef();
}

PopupImpl::~PopupImpl()
{
    unlist(this);
}

bool PopupImpl::isComplete()
{
    return m_frame && m_showChannel && m_hideChannel && m_listed;
}

void PopupImpl::dispose()
{
    unlist(this);
    // Must come before the frame is dropped, because closing hides the frame.
    visible(false);
    m_frame = Ref<Frame>();
}

Ref<ContainerInt> PopupImpl::content()
{
    return m_frame ? m_frame->content() : Ref<ContainerInt>();
}

void PopupImpl::visible(bool visible)
{
    if (visible == m_shown || (visible && !m_frame))
        return;
    // A handler of the channels below may drop the last outside reference.
    Ref<PopupImpl> self(this);
    if (visible) {
        MouseGrabber::onPress()->ins(Ref<EventHdlr>(this));
        // Set before any handler runs, so a nested call with the same value returns at the top.
        m_shown = true;
        m_frame->visible(true);
        if (redirects())
            m_redirectNode = m_owner->setInputHandler(Ref<EventHdlr>(this));
        m_showChannel->fire(Ref<Event>(new VisibleEv(VisibleEv::shown, Ref<Comp>())));
        return;
    }
    m_shown = false;
    if (m_frame)
        m_frame->visible(false);
    if (redirects()) {
        // Once this is empty, fromOwner answers false for any node.
        m_redirectNode = Ref<EventNode>();
        m_owner->setInputHandler(Ref<EventHdlr>());
        // Input the owner received while the popup was open is not its own.
        m_owner->ignoreInputBefore(Sys::info(0));
    }
    MouseGrabber::onPress()->del(Ref<EventHdlr>(this));
    m_hideChannel->fire(Ref<Event>(new VisibleEv(VisibleEv::hidden, Ref<Comp>())));
}

void PopupImpl::event(Ref<EventNode> const& node, Ref<Event> const& event)
{
    Ref<PopupImpl> self(this);
    if (KeyEv::cast(event)) {
        // One handler receives both kinds of owner input, so keys arrive here even when only the
        // mouse is grabbed; those go back to the owner. Other keys go to the popup's own frame.
        if (fromOwner(node) && !m_grabKeys)
            m_owner->dispatch(node->obj(), event);
        else if (m_frame)
            m_frame->input(Ref<Object>(), event);
        return;
    }
    Ref<MouseEv> mouse = MouseEv::cast(event);
    if (!mouse)
        return;
    if (mouse->id() == MouseEv::press && node == MouseGrabber::onPress() && m_frame) {
        Rect const area(m_frame->pos(), m_frame->size());
        if (!area.contains(mouse->pos()))
            visible(false);
    }
    // With the mouse grabbed, the owner's mouse events end here without reaching it.
    if (fromOwner(node) && !m_grabMouse)
        m_owner->dispatch(node->obj(), event);
}

void PopupImpl::place(Rect anchor, uint32_t mode, bool flipX, bool flipY)
{
    if (mode == 1 || mode == 2 || mode == 4 || !m_frame)
        return;
    if (m_owner)
        anchor.add(m_owner->pos());
    Dim const own = m_frame->size();
    Dim screen;
    Ref<WinMan> manager = WinMan::create();
    if (manager)
        manager->screenSize(WinMan::currentDisplay, &screen);
    // 64-bit sums: an anchor may lie anywhere, even off the screen.
    int64_t const w = own.width;
    int64_t const h = own.height;
    int64_t const screenW = screen.width;
    int64_t const screenH = screen.height;
    int64_t y = anchor.bottom + 1;
    // On a screen 768 high, an anchor from 680 to 700 and a popup 100 high would reach 800. The
    // popup then moves to 580 with flipY, just above the anchor, or to 668 without it, against the
    // lower edge.
    if (h + anchor.bottom >= screenH)
        y = flipY ? anchor.top - h : screenH - h;
    int64_t x = anchor.left;
    if (w + anchor.left >= screenW)
        x = flipX ? anchor.left - w : screenW - w;
    m_frame->setPos(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

Dim PopupImpl::size()
{
    return m_frame ? m_frame->size() : Dim();
}

void PopupImpl::size(uint32_t w, uint32_t h)
{
    if (m_frame)
        m_frame->setSize(w, h);
}
