#include "gui/base/FrameImpl.h"

#include "gui/base/AppImpl.h"
#include "gui/base/FocusEv.h"
#include "gui/base/FocusWalk.h"
#include "gui/base/InputEv.h"
#include "gui/base/Messenger.h"
#include "runtime/TList.h"

namespace {

// Shared name of every frame's root, kept for the life of the process.
String* s_contentName = nullptr;

Ref<String> contentName()
{
    if (!s_contentName) {
        Ref<String> made = String::create("FrameContent");
        if (made) {
            made->incRef();
            s_contentName = made.get();
        }
    }
    return Ref<String>(s_contentName);
}

}

Frame::~Frame() = default;

Ref<Frame> Frame::create(Ref<String> title)
{
    return create(Ref<Frame>(), title, 255);
}

Ref<Frame> Frame::create(Ref<String> title, uint32_t flags)
{
    return create(Ref<Frame>(), title, flags);
}

Ref<Frame> Frame::create(Ref<Frame> parent, Ref<String> title, uint32_t flags)
{
    Ref<App> app = App::getApp();
    Ref<WinGroup> group = app ? static_cast<AppImpl*>(app.get())->winGroup() : Ref<WinGroup>();
    return create(group, parent, title, flags);
}

Ref<Frame> Frame::create(Ref<WinGroup> group, Ref<Frame> parent, Ref<String> title, uint32_t flags)
{
    if (!group)
        return Ref<Frame>();
    Ref<EventNode> inputChannel = EventNode::create();
    Ref<Win> parentWin;
    if (parent)
        parentWin = parent->impl()->win();
    Ref<Win> win = Win::create(group, parentWin, title, flags);
    Ref<Comp> content = Comp::create();
    if (!inputChannel || !win || !content)
        return Ref<Frame>();
    content->setName(contentName());
    Ref<FrameImpl> frame(new FrameImpl(win, parent, flags, inputChannel, content));
    frame->attachContent();
    if (Ref<App> app = App::getApp())
        static_cast<AppImpl*>(app.get())->addFrame(frame);
    return frame;
}

FrameImpl::FrameImpl(Ref<Win> win, Ref<Frame> parent, uint32_t flags, Ref<EventNode> inputChannel, Ref<Comp> content)
    : m_win(win)
    , m_flags(flags)
    , m_inputChannel(inputChannel)
    , m_content(content)
    , m_parent(parent)
{
}

FrameImpl::~FrameImpl() = default;

void FrameImpl::attachContent()
{
    root()->setSurface(m_win->surface());
    root()->setFrame(Ref<Frame>(this));
    root()->setAttached(true);
}

Ref<ContainerInt> FrameImpl::content()
{
    return m_content;
}

void FrameImpl::setPos(int32_t x, int32_t y)
{
    m_win->setPos(x, y);
}

Point FrameImpl::pos()
{
    Point at;
    m_win->pos(&at);
    return at;
}

void FrameImpl::setStyle(uint32_t style)
{
    m_style = style;
    m_win->setStyle(style);
}

void FrameImpl::winOp5()
{
    m_win->toFront();
}
void FrameImpl::winOp7(Ref<Object> const& data)
{
    m_win->setOwnerData(data);
}
void FrameImpl::winOp11()
{
    m_win->toBack();
}
void FrameImpl::winOp12(uint32_t on)
{
    m_win->setKeepAbove(on);
}
uint32_t FrameImpl::winId()
{
    return m_win->id();
}

void FrameImpl::setRegion(Ref<Region> const& region)
{
    m_win->setRegion(region);
    root()->setClip(region);
    Rect bounds;
    if (region)
        region->bounds(&bounds);
    root()->setSize(static_cast<uint32_t>(bounds.right + 1), static_cast<uint32_t>(bounds.bottom + 1));
    repaintDamage();
}

void FrameImpl::repaintDamage()
{
    Ref<DrawSurface> surface = root()->surface();
    if (!surface)
        return;
    surface->collectDamage();
    Ref<Region> damage;
    surface->damage(&damage);
    if (damage && !damage->isEmpty())
        root()->invalidateRegion(damage);
}

void FrameImpl::visible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    m_win->setVisible(visible);
}

void FrameImpl::setSize(uint32_t w, uint32_t h)
{
    if (w == m_size.width && h == m_size.height)
        return;
    m_size = Dim(w, h);
    root()->setSize(w, h);
    setRegion(Region::create(Rect(0, 0, static_cast<int32_t>(w) - 1, static_cast<int32_t>(h) - 1)));
}

void FrameImpl::levels(uint32_t* w, uint32_t* h)
{
    *w = m_levels[0];
    *h = m_levels[1];
}

void FrameImpl::setLevels(uint32_t w, uint32_t h)
{
    m_levels[0] = w;
    m_levels[1] = h;
}

void FrameImpl::moveFocus(Ref<ContainerInt> const& target)
{
    Ref<ContainerInt> previous = m_focused;
    m_focused = target;
    if (CompImpl* old = CompImpl::of(previous))
        old->onFocus()->fire(Ref<Event>(new FocusEv(FocusEv::lost, previous)));
    if (CompImpl* now = CompImpl::of(target))
        now->onFocus()->fire(Ref<Event>(new FocusEv(FocusEv::gained, target)));
}

bool FrameImpl::focusNext()
{
    Ref<ContainerInt> next = FocusWalk::next(m_content, m_focused, false);
    if (!next)
        return false;
    moveFocus(next);
    return true;
}

bool FrameImpl::focusPrev()
{
    Ref<ContainerInt> next = FocusWalk::next(m_content, m_focused, true);
    if (!next)
        return false;
    moveFocus(next);
    return true;
}

void FrameImpl::focus(Ref<ContainerInt> const& comp)
{
    CompImpl* target = CompImpl::of(comp);
    if (!target || (m_focused && target == CompImpl::of(m_focused)))
        return;
    if (FocusWalk::qualifies(m_content, comp))
        moveFocus(target->comp());
}

void FrameImpl::focusAway()
{
    if (focusNext() || focusPrev())
        return;
    if (m_focused)
        moveFocus(Ref<ContainerInt>());
}

Ref<EventNode> FrameImpl::setInputHandler(Ref<EventHdlr> const& h)
{
    if (h != m_inputHandler) {
        Ref<EventHdlr> previous = m_inputHandler;
        m_inputHandler = h;
        if (previous)
            previous->event(m_inputChannel, Ref<Event>(new InputEv(InputEv::replaced, Ref<Frame>(this))));
    }
    return m_inputChannel;
}

void FrameImpl::holdInputUntilDrawn(uint32_t guardMs)
{
    // A change while one is held or guarded: content of both is new.
    if (!m_heldUntilDrawn && !m_holdGuarding)
        m_holdAttachment = CompImpl::lastAttachment();
    m_heldUntilDrawn = true;
    m_holdGuardMs = guardMs;
}

void FrameImpl::drawn(uint32_t now)
{
    if (!m_heldUntilDrawn)
        return;
    m_heldUntilDrawn = false;
    m_holdGuarding = true;
    m_holdEnd = now + m_holdGuardMs;
}

// The clock wraps: distances, never the raw values, are compared.
bool FrameImpl::passesHold(Ref<MouseEv> const& mouse, uint32_t timestamp)
{
    if (m_holdGuarding && !m_heldUntilDrawn && timestamp - m_holdEnd - 1 < 0x80000000u)
        m_holdGuarding = false;
    if (!m_heldUntilDrawn && !m_holdGuarding)
        return true;
    uint32_t paintedAt = 0;
    return mouse && root()->deepestAt(mouse->pos())->paintedSinceAttachedAfter(m_holdAttachment, &paintedAt)
        && timestamp - (paintedAt + m_holdGuardMs) - 1 < 0x80000000u;
}

void FrameImpl::input(Ref<Object> const& source, Ref<Event> const& event)
{
    if (m_inputBlock != 0)
        return;
    uint32_t timestamp = 0;
    // Keys, presses, releases and drags answer something; pointer motion only moves
    // the hover, so the hold and the mark let it through.
    bool answers = true;
    Ref<MouseEv> const mouse = MouseEv::cast(event);
    if (Ref<KeyEv> key = KeyEv::cast(event)) {
        timestamp = key->timestamp();
    } else if (mouse) {
        timestamp = mouse->timestamp();
        uint32_t const id = mouse->id();
        answers = id != MouseEv::move && id != MouseEv::entered && id != MouseEv::left;
    } else {
        return;
    }
    if (answers && !passesHold(mouse, timestamp))
        return;
    if (answers && m_ignoring) {
        if (timestamp - m_ignoreBefore - 1 >= 0x80000000u)
            return;
        m_ignoring = false;
    }
    if (Ref<EventHdlr> const handler = m_inputHandler) {
        handler->event(m_inputChannel, event);
        return;
    }
    dispatch(source, event);
}

void FrameImpl::dispatch(Ref<Object> const&, Ref<Event> const& event)
{
    if (m_inputBlock != 0)
        return;
    // A handler may close this frame or drop the components the event passes.
    Ref<Frame> const self(this);
    if (Ref<KeyEv> key = KeyEv::cast(event))
        keyDispatch(key);
    else if (Ref<MouseEv> mouse = MouseEv::cast(event))
        mouseDispatch(mouse);
}

void FrameImpl::keyDispatch(Ref<KeyEv> const& event)
{
    bool const press = event->id() == KeyEv::press;
    if (press && event->key() == tabKey && !(event->flags() & 0x48)) {
        if (event->flags() & 0x01)
            focusPrev();
        else
            focusNext();
    }
    // Every ancestor hears the key; consumed is for the handlers' own use. The chain
    // is taken and held first: a handler may take a part of it out of the tree.
    Ref<TList<Ref<ContainerInt>>> const chain = TList<Ref<ContainerInt>>::create();
    if (!chain)
        return;
    for (Ref<ContainerInt> at = m_focused; CompImpl* comp = CompImpl::of(at); at = comp->parent())
        chain->ins(chain->count(), at);
    for (uint32_t i = 0; i < chain->count(); ++i) {
        CompImpl* const comp = CompImpl::of(chain->get(i));
        (press ? comp->onKeyPress() : comp->onKeyRelease())->fire(event);
    }
}

void FrameImpl::mouseDispatch(Ref<MouseEv> const& event)
{
    Ref<ContainerInt> const content = m_content;
    switch (event->id()) {
    case MouseEv::move:
        updateCursor(event->pos());
        root()->mouseMove(event);
        break;
    case MouseEv::press:
        root()->mousePress(event);
        break;
    case MouseEv::release:
        root()->mouseRelease(event);
        break;
    case MouseEv::drag:
        root()->mouseDrag(event);
        break;
    case MouseEv::entered:
        root()->mouseEnter(event);
        break;
    case MouseEv::left:
        root()->mouseLeave(event);
        break;
    default:
        break;
    }
}

void FrameImpl::updateCursor(Point pos)
{
    CompImpl* at = root();
    uint32_t shape = at->cursor();
    while (at) {
        CompImpl* child = CompImpl::of(at->childAt(pos.x, pos.y));
        if (!child)
            break;
        pos = Point(pos.x - child->pos().x, pos.y - child->pos().y);
        if (child->cursor() != 8)
            shape = child->cursor();
        at = child;
    }
    if (shape == 8)
        shape = 0;
    if (shape != m_cursor) {
        m_cursor = shape;
        m_win->setCursor(shape);
    }
}

void FrameImpl::windowEvent(WindowEv const& event)
{
    switch (event.kind) {
    case WindowEv::exposed:
        clearExposedHandled();
        break;
    case WindowEv::activated:
        root()->setActive(true);
        break;
    case WindowEv::deactivated:
        root()->setActive(false);
        break;
    case WindowEv::closeRequest:
        if (m_closeHandler)
            m_closeHandler->close(Ref<Frame>(this));
        else
            visible(false);
        break;
    case WindowEv::resizeRequest: {
        Dim const minimum = root()->sizeOf(0, 3, 3);
        Dim const maximum = root()->sizeOf(2, 3, 3);
        uint32_t w = event.size.width < minimum.width ? minimum.width : event.size.width;
        uint32_t h = event.size.height < minimum.height ? minimum.height : event.size.height;
        w = w > maximum.width ? maximum.width : w;
        h = h > maximum.height ? maximum.height : h;
        if (w != m_size.width || h != m_size.height)
            setSize(w, h);
        break;
    }
    default:
        break;
    }
}
