#include "gui/widgets/Dialog.h"

#include "gui/base/ActiveEv.h"
#include "gui/base/CompImpl.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/FrameCloseHdlr.h"
#include "platform/oswindows/WinMan.h"

namespace {

// Ignores the window manager's close requests: the dialog's owner closes it.
class KeepOpen : public Object, public FrameCloseHdlr {
public:
    void close(Ref<Frame> const&) override {}
};

// Where a window of that length starts when centred on the screen; a window
// longer than the screen starts at its edge so that its top or left stays in view.
int32_t centredStart(uint32_t screen, uint32_t length)
{
    return length >= screen ? 0 : static_cast<int32_t>((screen - length) / 2);
}

class DialogImpl : public Dialog, public EventHdlr {
public:
    DialogImpl(Ref<Frame> frame, Ref<Frame> parent, uint32_t flags, Ref<FrameCloseHdlr> keepOpen,
               Ref<EventNode> channel)
        : m_frame(frame)
        , m_parent(parent)
        , m_flags(flags)
        , m_channel(channel)
    {
        m_frame->setStyle(4);
        m_frame->setCloseHandler(keepOpen);
    }

    Point pos() override { return m_frame->pos(); }
    void pos(int32_t x, int32_t y) override { m_frame->setPos(x, y); }
    Dim size() override { return m_frame->size(); }
    void size(Dim size) override { m_frame->setSize(size.width, size.height); }
    Ref<Frame> frame() override { return m_frame; }
    Ref<Comp> comp() override { return m_frame->content()->comp(); }
    Ref<EventNode> onDialog() override { return m_channel; }

    void show() override
    {
        if (m_open)
            return;
        if (m_flags & centred)
            centre();
        if ((m_flags & modal) && m_parent) {
            m_parent->blockInput();
            m_parent->content()->comp()->onActive()->ins(Ref<EventHdlr>(this));
        }
        m_frame->winOp12(1);
        m_frame->visible(true);
        m_frame->winOp5();
        m_frame->winOp12(1);
        m_open = true;
    }

    void hide() override
    {
        if (!m_open)
            return;
        if ((m_flags & modal) && m_parent) {
            m_parent->content()->comp()->onActive()->del(Ref<EventHdlr>(this));
            m_parent->unblockInput();
        }
        m_frame->visible(false);
        m_open = false;
    }

    // The blocked parent took the keyboard (a click on it): an open modal dialog
    // takes it back, so that its keys and its focused look stay.
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        Ref<ActiveEv> const active = ActiveEv::cast(event);
        if (m_open && active && active->id() == ActiveEv::activated)
            m_frame->winOp5();
    }

private:
    void centre()
    {
        uint32_t levelW = 0;
        uint32_t levelH = 0;
        m_frame->levels(&levelW, &levelH);
        Dim const wanted = CompImpl::of(m_frame->content())->sizeOf(1, levelW, levelH);
        m_frame->setSize(wanted.width, wanted.height);
        Ref<WinMan> winMan = WinMan::create();
        if (!winMan)
            return;
        Dim screen;
        winMan->screenSize(WinMan::currentDisplay, &screen);
        m_frame->setPos(centredStart(screen.width, wanted.width), centredStart(screen.height, wanted.height));
    }

    Ref<Frame> m_frame;
    Ref<Frame> m_parent;
    uint32_t m_flags;
    bool m_open = false;
    Ref<EventNode> m_channel;
};

}

Dialog::~Dialog() = default;

Ref<Dialog> Dialog::create(Ref<Frame> parent, Ref<String> title, uint32_t flags)
{
    Ref<Frame> frame = Frame::create(parent, title, 3 | ((flags & frameStyle) ? 0x20u : 0u));
    Ref<FrameCloseHdlr> keepOpen(new KeepOpen());
    Ref<EventNode> channel = EventNode::create();
    if (!frame || !keepOpen || !channel)
        return Ref<Dialog>();
    return Ref<Dialog>(new DialogImpl(frame, parent, flags, keepOpen, channel));
}
