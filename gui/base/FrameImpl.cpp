#include "gui/base/FrameImpl.h"

#include "gui/base/AppImpl.h"
#include "gui/base/FocusEv.h"
#include "gui/base/FocusWalk.h"
#include "gui/base/InputEv.h"
#include "gui/base/Messenger.h"
#include "platform/oswindows/PointerShapes.h"
#include "platform/oswindows/WinMessage.h"
#include "runtime/Sys.h"
#include "runtime/TList.h"
#include "runtime/WeakRef.h"

#include <utility>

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

// The clock wraps: distances, never the raw values, are compared.
bool notPast(uint32_t now, uint32_t end)
{
    return now - end - 1 >= 0x80000000u;
}

bool ahead(uint32_t now, uint32_t end)
{
    return end - now - 1 < 0x80000000u;
}

// The bit of a button number in FrameImpl's set of pressed buttons.
uint32_t buttonBit(uint32_t button)
{
    return button < 32 ? 1u << button : 0;
}

// Tells the frame that its wait timer ran out, without keeping it alive.
class WaitTimerHandler final : public Object, public EventHdlr {
public:
    explicit WaitTimerHandler(Frame* frame)
        : m_frame(frame)
    {
    }
    void event(Ref<EventNode> const&, Ref<Event> const&) override
    {
        if (Ref<Frame> const frame = m_frame.lock())
            frame->impl()->waitTimedOut();
    }

private:
    WeakRef<Frame> m_frame;
};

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

FrameImpl::~FrameImpl()
{
    if (m_waitTimer)
        m_waitTimer->stop();
}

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

void FrameImpl::ignoreInputBefore(uint32_t timestamp)
{
    m_ignoreBefore = timestamp;
    m_ignoring = true;
    // Keys held from before the mark repeat into what the user has not seen.
    forgetKeys();
    uint32_t const now = Sys::info(SysInfo::ticks);
    m_markAhead = ahead(now, timestamp);
    armWaitTimer(now);
    refreshCursor();
}

void FrameImpl::holdInputUntilDrawn(uint32_t guardMs)
{
    // A change while one is held or guarded: content of both is new.
    if (!m_heldUntilDrawn && !m_holdGuarding)
        m_holdAttachment = CompImpl::lastAttachment();
    m_heldUntilDrawn = true;
    m_holdGuardMs = guardMs;
    m_clickedField = Ref<ContainerInt>();
    forgetKeys();
    refreshCursor();
}

void FrameImpl::drawn(uint32_t now)
{
    if (!m_heldUntilDrawn)
        return;
    m_heldUntilDrawn = false;
    m_holdGuarding = true;
    m_holdEnd = now + m_holdGuardMs;
    m_guardAhead = m_holdGuardMs != 0;
    armWaitTimer(now);
    refreshCursor();
}

bool FrameImpl::waitsForInput(uint32_t now) const
{
    return m_heldUntilDrawn || (m_guardAhead && notPast(now, m_holdEnd))
        || (m_markAhead && notPast(now, m_ignoreBefore));
}

void FrameImpl::armWaitTimer(uint32_t now)
{
    uint32_t wait = 0;
    for (auto const& [on, end] : { std::pair(m_guardAhead, m_holdEnd), std::pair(m_markAhead, m_ignoreBefore) }) {
        uint32_t const left = end - now + 1;
        if (on && notPast(now, end) && (wait == 0 || left < wait))
            wait = left;
    }
    if (wait == 0)
        return;
    if (!m_waitTimer) {
        m_waitTimerHandler = Ref<EventHdlr>(new WaitTimerHandler(this));
        m_waitTimer = m_waitTimerHandler ? WinTimer::create(wait, false) : Ref<WinTimer>();
        if (!m_waitTimer)
            return;
        m_waitTimer->onTimer()->ins(m_waitTimerHandler);
    }
    m_waitTimer->stop();
    m_waitTimer->setPeriod(wait);
    m_waitTimer->start();
}

void FrameImpl::waitTimedOut()
{
    uint32_t const now = Sys::info(SysInfo::ticks);
    m_guardAhead = m_guardAhead && notPast(now, m_holdEnd);
    m_markAhead = m_markAhead && notPast(now, m_ignoreBefore);
    armWaitTimer(now);
    refreshCursor();
}

bool FrameImpl::passesHold(Ref<MouseEv> const& mouse, uint32_t timestamp)
{
    if (m_holdGuarding && !m_heldUntilDrawn && !notPast(timestamp, m_holdEnd))
        m_holdGuarding = false;
    if (!m_heldUntilDrawn && !m_holdGuarding)
        return true;
    if (!mouse)
        return m_clickedField && m_focused && CompImpl::of(m_clickedField) == CompImpl::of(m_focused);
    uint32_t paintedAt = 0;
    return root()->deepestAt(mouse->pos())->paintedSinceAttachedAfter(m_holdAttachment, &paintedAt)
        && !notPast(timestamp, paintedAt + m_holdGuardMs);
}

bool FrameImpl::keyTaken(uint32_t code) const
{
    return code < trackedKeys && (m_keysTaken[code / 32] >> (code % 32) & 1) != 0;
}

void FrameImpl::setKeyTaken(uint32_t code, bool taken)
{
    if (code >= trackedKeys)
        return;
    uint32_t const bit = 1u << (code % 32);
    m_keysTaken[code / 32] = taken ? m_keysTaken[code / 32] | bit : m_keysTaken[code / 32] & ~bit;
}

void FrameImpl::forgetKeys()
{
    for (uint32_t& word : m_keysTaken)
        word = 0;
}

bool FrameImpl::continuesTakenPress(Ref<KeyEv> const& key, Ref<MouseEv> const& mouse) const
{
    if (key)
        return key->id() != KeyEv::press || !(key->flags() & WinKeyFlag::repeat) || keyTaken(key->key());
    uint32_t const id = mouse->id();
    return (id != MouseEv::release && id != MouseEv::drag) || (m_buttonsDropped & buttonBit(mouse->button())) == 0;
}

void FrameImpl::notePress(Ref<KeyEv> const& key, Ref<MouseEv> const& mouse, bool taken)
{
    if (key) {
        setKeyTaken(key->key(), key->id() == KeyEv::press && taken);
        return;
    }
    uint32_t const id = mouse->id();
    uint32_t const bit = buttonBit(mouse->button());
    if (id == MouseEv::press && !taken)
        m_buttonsDropped |= bit;
    else if (id == MouseEv::press || id == MouseEv::release)
        m_buttonsDropped &= ~bit;
}

void FrameImpl::noteClickedField(Ref<Comp> const& pressed)
{
    CompImpl* const focused = CompImpl::of(m_focused);
    for (CompImpl* at = CompImpl::of(pressed); at && focused; at = CompImpl::of(at->parent())) {
        if (at == focused) {
            m_clickedField = m_focused;
            return;
        }
    }
}

bool FrameImpl::passesGates(Ref<KeyEv> const& key, Ref<MouseEv> const& mouse)
{
    if (m_inputBlock != 0)
        return false;
    // Keys, presses, releases and drags answer something; pointer motion only moves
    // the hover, so the hold and the mark let it through.
    if (mouse) {
        uint32_t const id = mouse->id();
        if (id == MouseEv::move || id == MouseEv::entered || id == MouseEv::left)
            return true;
    }
    uint32_t const timestamp = key ? key->timestamp() : mouse->timestamp();
    if (!continuesTakenPress(key, mouse) || !passesHold(mouse, timestamp))
        return false;
    if (m_ignoring) {
        if (notPast(timestamp, m_ignoreBefore))
            return false;
        m_ignoring = false;
    }
    return true;
}

void FrameImpl::input(Ref<Object> const& source, Ref<Event> const& event)
{
    Ref<KeyEv> const key = KeyEv::cast(event);
    Ref<MouseEv> const mouse = MouseEv::cast(event);
    if (!key && !mouse)
        return;
    bool const taken = passesGates(key, mouse);
    notePress(key, mouse, taken);
    if (!taken)
        return;
    // A press that gets past a hold lands on content the user has seen.
    bool const early = mouse && mouse->id() == MouseEv::press && (m_heldUntilDrawn || m_holdGuarding);
    Ref<Comp> const pressed = early ? root()->deepestAt(mouse->pos())->comp() : Ref<Comp>();
    if (Ref<EventHdlr> const handler = m_inputHandler)
        handler->event(m_inputChannel, event);
    else
        dispatch(source, event);
    if (pressed)
        noteClickedField(pressed);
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
    uint32_t const id = event->id();
    if (id != MouseEv::entered && id != MouseEv::left)
        m_pointerAt = event->pos();
    switch (id) {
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

uint32_t FrameImpl::shapeAt(Point pos)
{
    CompImpl* at = root();
    uint32_t shape = at->cursor();
    while (at && shape != PointerShapes::wait) {
        CompImpl* child = CompImpl::of(at->childAt(pos.x, pos.y));
        if (!child)
            break;
        pos = Point(pos.x - child->pos().x, pos.y - child->pos().y);
        if (child->cursor() != Comp::parentCursor)
            shape = child->cursor();
        at = child;
    }
    return shape == Comp::parentCursor ? uint32_t(PointerShapes::arrow) : shape;
}

void FrameImpl::updateCursor(Point pos)
{
    // The clock is asked only while there is something to wait for.
    bool const waits = (m_heldUntilDrawn || m_guardAhead || m_markAhead) && waitsForInput(Sys::info(SysInfo::ticks));
    uint32_t const shape = waits ? uint32_t(PointerShapes::wait) : shapeAt(pos);
    if (shape != m_cursor) {
        m_cursor = shape;
        m_win->setCursor(shape);
    }
}

void FrameImpl::refreshCursor()
{
    updateCursor(m_pointerAt);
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
        // The keys go elsewhere: a key held now did not begin here when they come back.
        forgetKeys();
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
