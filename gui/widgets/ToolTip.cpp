/*
 * Opens a small text box once the pointer has rested on a component. The constructor hooks one
 * handler into the target's enter, leave and press channels. An enter starts a timer, whose event
 * comes back to the same handler and calls show; a press stops the timer, and a leave drops both
 * timer and box. m_timer and m_popup carry the state from one event to the next, and each is empty
 * when there is nothing to stop or close.
 */
#include "gui/widgets/ToolTip.h"

#include "gui/base/CompImpl.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/Frame.h"
#include "gui/base/MouseEv.h"
#include "gui/base/WinTimer.h"
#include "gui/base/WinTimerEv.h"
#include "gui/widgets/Container.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Popup.h"
#include "platform/oslayout/LayoutItem.h"
#include "platform/oswindows/WinMan.h"

namespace {

constexpr uint32_t restMs = 1000;
constexpr uint32_t tipColour = 0xFFFFE1;
// The box opens this far below the pointer.
constexpr int32_t belowPointer = 16;
// Room between the box's edge and its text.
constexpr int32_t tipInset = 3;

class ToolTipImpl : public ToolTip, public EventHdlr {
public:
    ToolTipImpl(Ref<Comp> const& target, Ref<String> const& text)
        : m_target(target)
        , m_text(text)
    {
        // The handler Ref below is made before create holds this object, so the count is locked
        // until the Ref is gone.
        lockRef();
        if (m_target) {
            Ref<EventHdlr> handler(this);
            m_target->onMouseEnter()->ins(handler);
            m_target->onMouseLeave()->ins(handler);
            m_target->onMousePress()->ins(handler);
        }
        unlockRef();
    }

    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (WinTimerEv::cast(event)) {
            // A box already open is left as it is, so a further timer event cannot open a second
            // one.
            if (!m_popup)
                show();
            // One timer event is enough for each enter; the stopped timer stays in m_timer until
            // the next enter or leave drops it.
            if (m_timer)
                m_timer->stop();
            return;
        }
        Ref<MouseEv> mouse = MouseEv::cast(event);
        if (!mouse)
            return;
        switch (mouse->id()) {
        case MouseEv::entered:
            // A second enter without a leave would leave the first timer running.
            dropTimer();
            m_timer = WinTimer::create(restMs);
            if (m_timer) {
                m_timer->onTimer()->ins(Ref<EventHdlr>(this));
                m_timer->start();
            }
            break;
        case MouseEv::press:
            // A press during the wait keeps the box from opening until the next enter; a box
            // already open stays.
            if (m_timer)
                m_timer->stop();
            break;
        case MouseEv::left:
            dropTimer();
            if (m_popup) {
                m_popup->visible(false);
                m_popup = Ref<Popup>();
            }
            break;
        default:
            break;
        }
    }

private:
    void dropTimer()
    {
        if (!m_timer)
            return;
        // The handler is taken off the channel before the Ref goes, so the dropped timer no longer
        // refers to this object.
        m_timer->stop();
        m_timer->onTimer()->del(Ref<EventHdlr>(this));
        m_timer = Ref<WinTimer>();
    }

    void show()
    {
        Ref<Popup> popup = Popup::create(Ref<Frame>(), false, false);
        Ref<Container> box = Container::create(1, tipColour, 0);
        Ref<Label> label = Label::create(m_text);
        Ref<WinMan> manager = WinMan::create();
        // Without all four pieces m_popup stays empty, and a later enter can try again.
        if (!popup || !box || !label || !manager)
            return;
        box->comp()->ins(label);
        CompImpl* boxItem = CompImpl::of(box);
        boxItem->setInsets(tipInset, tipInset, tipInset, tipInset);
        popup->content()->comp()->ins(box);
        Point at;
        uint32_t buttons = 0;
        manager->pointerPos(&at, &buttons);
        // With the pointer at (200, 100), the box is anchored at (200, 116).
        at = Point(at.x, at.y + belowPointer);
        // Measured only after the label and the insets are in place, so that the size can take
        // them into account.
        Dim const size = boxItem->sizeOf(LayoutItem::preferredSize, Frame::defaultLevel, Frame::defaultLevel);
        popup->size(size.width, size.height);
        popup->place(Rect(at, at), PopupPlace::belowAnchor, false, false);
        popup->visible(true);
        // Stored last: from here on a timer event opens no other box, and a leave has one to
        // close.
        m_popup = popup;
    }

    Ref<Comp> m_target;
    Ref<String> m_text;
    Ref<WinTimer> m_timer;
    Ref<Popup> m_popup;
};

}

ToolTip::~ToolTip() = default;

Ref<ToolTip> ToolTip::create(Ref<Comp> target, Ref<String> text)
{
    return Ref<ToolTip>(new ToolTipImpl(target, text));
}
