#include "gui/base/FocusEv.h"
#include "gui/base/FrameImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/tests/CompName.h"
#include "platform/oswindows/WinMessage.h"
#include "runtime/tests/support/FakeKernel.h"
#include "testsupport/SlotOrder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

CompImpl* impl(Ref<ContainerInt> const& comp)
{
    return CompImpl::of(comp);
}

class Heard : public Object, public EventHdlr {
public:
    Heard(std::vector<std::string>* log, std::string name)
        : m_log(log)
        , m_name(name)
    {
    }
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<FocusEv> focus = FocusEv::cast(event))
            m_log->push_back(m_name + (focus->id() == FocusEv::gained ? " gained" : " lost"));
        else if (Ref<KeyEv> key = KeyEv::cast(event))
            m_log->push_back(m_name + " key " + std::to_string(key->key()));
    }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

class Sizes : public Object, public CompSizer {
public:
    void size(Dim* out, uint32_t kind) override { *out = kind == 0 ? Dim(50, 40) : Dim(100, 60); }
};

class Closer : public Object, public FrameCloseHdlr {
public:
    void close(Ref<Frame> const&) override { ++asked; }
    int asked = 0;
};

class FrameTest : public ::testing::Test {
protected:
    FrameTest()
    {
        group = WinGroup::create();
        frame = Frame::create(group, Ref<Frame>(), String::create("test"), 255);
    }

    Ref<Comp> add(std::string name, Ref<ContainerInt> const& parent, bool focusable)
    {
        Ref<Comp> comp = Comp::create();
        comp->setName(String::create(name.c_str()));
        comp->setFocusable(focusable);
        Ref<Heard> heard(new Heard(&log, name));
        comp->onFocus()->ins(heard);
        comp->onKeyPress()->ins(heard);
        handlers.push_back(heard);
        parent->comp()->ins(comp);
        return comp;
    }

    void key(uint32_t code, uint32_t flags, uint32_t timestamp)
    {
        frame->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::press, code, flags, 0, timestamp)));
    }

    FakeKernel& kernel = FakeKernel::start();
    Ref<WinGroup> group;
    Ref<Frame> frame;
    std::vector<std::string> log;
    std::vector<Ref<Heard>> handlers;
};

TEST_F(FrameTest, TabMovesTheFocusAndTheKeyStillReachesTheFocusedChain)
{
    ASSERT_TRUE(frame);
    Ref<Comp> box = add("box", frame->content(), false);
    Ref<Comp> first = add("first", box, true);
    Ref<Comp> second = add("second", frame->content(), true);
    // The first focusable component inserted took the focus.
    EXPECT_EQ(nameOf(frame->focused()), "first");
    log.clear();

    key(FrameImpl::tabKey, 0, 1);
    EXPECT_EQ(log, (std::vector<std::string> { "first lost", "second gained", "second key 28" }));
    log.clear();
    key(FrameImpl::tabKey, 0x01, 2); // backward
    EXPECT_EQ(log, (std::vector<std::string> { "second lost", "first gained", "first key 28", "box key 28" }));
    log.clear();
    key(FrameImpl::tabKey, 0x08, 3); // with control: no traversal
    EXPECT_EQ(log, (std::vector<std::string> { "first key 28", "box key 28" }));
}

TEST_F(FrameTest, InputIsGatedByBlockAndTimestamp)
{
    Ref<Comp> only = add("only", frame->content(), true);
    log.clear();
    frame->blockInput();
    frame->blockInput();
    frame->unblockInput();
    key(41, 0, 10);
    EXPECT_TRUE(log.empty());
    frame->unblockInput();
    frame->ignoreInputBefore(10);
    key(41, 0, 10);
    EXPECT_TRUE(log.empty());
    key(41, 0, 11);
    EXPECT_EQ(log, (std::vector<std::string> { "only key 41" }));
}

// The host's clock counts milliseconds in 32 bits and wraps: input keeps flowing
// past 2^31 and 2^32, and an ignore mark holds across the wrap.
TEST_F(FrameTest, InputTimestampsSurviveTheClockWrapping)
{
    add("only", frame->content(), true);
    for (uint32_t now : { 0x7FFFFFFFu, 0x80000001u, 0xFFFFFFFFu }) {
        log.clear();
        key(41, 0, now);
        EXPECT_EQ(log.size(), 1u) << std::hex << now;
    }
    struct Case {
        uint32_t mark;
        uint32_t stamp;
        bool delivered;
    };
    Case const cases[] = {
        { 0x7FFFFFFF, 0x7FFFFFFF, false }, { 0x7FFFFFFF, 0x7FFFFFFE, false }, { 0x7FFFFFFF, 0x80000001, true },
        { 0xFFFFFFFF, 0xFFFFFFFF, false }, { 0xFFFFFFFF, 0xFFFFFFF0, false }, { 0xFFFFFFFF, 0x00000001, true },
        { 0x80000001, 0x7FFFFFFF, false }, { 0x80000001, 0x80000002, true },
    };
    for (Case const& c : cases) {
        frame->ignoreInputBefore(c.mark);
        log.clear();
        key(41, 0, c.stamp);
        EXPECT_EQ(log.size(), c.delivered ? 1u : 0u) << std::hex << c.mark << " " << c.stamp;
        // Once later input passed, the mark is spent: the clock may run on for weeks.
        key(41, 0, c.mark + 1);
        key(41, 0, c.mark + 0x90000000u);
        EXPECT_EQ(log.size(), c.delivered ? 3u : 2u) << std::hex << c.mark;
    }
}

// A key the keyboard repeats while it is held goes on only from a press the frame
// took: not from one it dropped, nor from one made before a mark, nor from one
// made before its window lost the keyboard. A button's drag and release never go
// on from a press the frame dropped.
TEST_F(FrameTest, RepeatsDragsAndReleasesGoOnOnlyFromAPressTheFrameTook)
{
    class Mouse : public Object, public EventHdlr {
    public:
        explicit Mouse(std::vector<std::string>* log)
            : m_log(log)
        {
        }
        void event(Ref<EventNode> const&, Ref<Event> const& event) override
        {
            static char const* const kinds[] = { "press", "release", "move", "enter", "leave", "drag" };
            m_log->push_back(std::string("mouse ") + kinds[MouseEv::cast(event)->id()]);
        }

    private:
        std::vector<std::string>* m_log;
    };
    enum class Before { nothing, pressDropped, markAfterPress, keyboardLost };
    struct Case {
        char const* what;
        Before before;
        std::vector<std::string> heard;
    } const cases[] = {
        { "a press taken",
          Before::nothing,
          { "only key 41", "mouse press", "only key 41", "only key 41", "mouse drag", "mouse release" } },
        { "a press dropped", Before::pressDropped, {} },
        { "a mark after the press",
          Before::markAfterPress,
          { "only key 41", "mouse press", "mouse drag", "mouse release" } },
        { "the keyboard lost after the press",
          Before::keyboardLost,
          { "only key 41", "mouse press", "mouse drag", "mouse release" } },
    };
    add("only", frame->content(), true);
    impl(frame->content())->setSize(100, 100);
    Ref<Mouse> const mouse(new Mouse(&log));
    for (auto channel : { frame->content()->comp()->onMousePress(), frame->content()->comp()->onMouseDrag(),
                          frame->content()->comp()->onMouseRelease() })
        channel->ins(mouse);
    uint32_t now = 100;
    auto send = [&](Ref<Event> const& event) { frame->input(Ref<Object>(), event); };
    auto button = [&](uint32_t id) { send(Ref<Event>(new MouseEv(id, Point(5, 5), Point(), 0, ++now))); };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        if (c.before == Before::pressDropped)
            frame->ignoreInputBefore(now + 10);
        key(41, 0, ++now);
        button(MouseEv::press);
        if (c.before == Before::markAfterPress)
            frame->ignoreInputBefore(now);
        if (c.before == Before::keyboardLost)
            frame->impl()->windowEvent(WindowEv(WindowEv::deactivated));
        now += 10;
        key(41, WinKeyFlag::repeat, ++now);
        key(41, WinKeyFlag::repeat, ++now);
        button(MouseEv::drag);
        button(MouseEv::release);
        send(Ref<Event>(new KeyEv(KeyEv::release, 41, 0, 0, ++now)));
        // A fresh press goes through again.
        key(41, 0, ++now);
        std::vector<std::string> heard = c.heard;
        heard.push_back("only key 41");
        EXPECT_EQ(log, heard);
        send(Ref<Event>(new KeyEv(KeyEv::release, 41, 0, 0, ++now)));
    }
}

// A key handler of the focused control replaces the page holding it: the page
// still hears the key on its way up, then the tree no longer holds it.
TEST_F(FrameTest, AKeyHandlerMayDropThePageItArrivedOn)
{
    class Replace : public Object, public EventHdlr {
    public:
        explicit Replace(Ref<ContainerInt> root)
            : m_root(root)
        {
        }
        void event(Ref<EventNode> const&, Ref<Event> const&) override { m_root->comp()->delAt(0); }
        Ref<ContainerInt> m_root;
    };
    Ref<Replace> replace(new Replace(frame->content()));
    {
        Ref<Comp> page = add("page", frame->content(), false);
        Ref<Comp> field = add("field", page, true);
        field->onKeyPress()->del(handlers.back());
        field->onKeyPress()->ins(replace);
        field->onKeyPress()->ins(handlers.back());
    }
    log.clear();
    key(41, 0, 1);
    EXPECT_EQ(log, (std::vector<std::string> { "field lost", "field key 41", "page key 41" }));
    EXPECT_EQ(frame->content()->comp()->count(), 0u);
}

TEST_F(FrameTest, FocusLeavesDisabledHiddenAndRemovedComponents)
{
    Ref<Comp> a = add("a", frame->content(), true);
    Ref<Comp> b = add("b", frame->content(), true);
    log.clear();
    a->setEnabled(false);
    EXPECT_EQ(log, (std::vector<std::string> { "a lost", "b gained" }));
    log.clear();
    impl(b)->setVisible(false);
    EXPECT_EQ(log, (std::vector<std::string> { "b lost" }));
    EXPECT_FALSE(frame->focused());
    a->setEnabled(true);
    EXPECT_EQ(nameOf(frame->focused()), "a");
    frame->content()->comp()->del(a);
    EXPECT_FALSE(frame->focused());
    b->requestFocus(); // hidden: refused
    EXPECT_FALSE(frame->focused());
}

// The focus leaving a control goes on to the control after it, as Tab would.
TEST_F(FrameTest, FocusLeavingAControlGoesToTheNextOne)
{
    struct Case {
        char const* how;
        std::function<void(Ref<Comp> const&)> leave;
    };
    Case const cases[] = {
        { "hidden", [](Ref<Comp> const& comp) { impl(comp)->setVisible(false); } },
        { "disabled", [](Ref<Comp> const& comp) { comp->setEnabled(false); } },
        { "removed", [](Ref<Comp> const& comp) { comp->parent()->comp()->del(comp); } },
        { "box hidden", [](Ref<Comp> const& comp) { impl(comp->parent()->comp())->setVisible(false); } },
    };
    for (Case const& c : cases) {
        Ref<Comp> page = add("page", frame->content(), false);
        add("a", page, true);
        Ref<Comp> box = add("box", page, false);
        Ref<Comp> b = add("b", box, true);
        add("c", page, true);
        b->requestFocus();
        ASSERT_EQ(nameOf(frame->focused()), "b") << c.how;
        c.leave(b);
        EXPECT_EQ(nameOf(frame->focused()), "c") << c.how;
        frame->content()->comp()->del(page);
    }
}

TEST_F(FrameTest, WindowEventsCloseAndResize)
{
    frame->visible(true);
    frame->impl()->windowEvent(WindowEv(WindowEv::closeRequest));
    EXPECT_FALSE(frame->isVisible());

    Ref<Closer> closer(new Closer());
    frame->setCloseHandler(closer);
    frame->visible(true);
    frame->impl()->windowEvent(WindowEv(WindowEv::closeRequest));
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(closer->asked, 1);

    Ref<Sizes> sizes(new Sizes());
    frame->content()->comp()->setSizer(sizes);
    frame->impl()->windowEvent(WindowEv(WindowEv::resizeRequest, Dim(10, 500)));
    EXPECT_EQ(frame->size().width, 50u);
    EXPECT_EQ(frame->size().height, 60u);
    EXPECT_EQ(impl(frame->content())->size().width, 50u);
}

// Damage a component adds is repainted by the main loop, which repaints frames
// whose exposed flag is clear.
TEST_F(FrameTest, InvalidatingAComponentClearsTheFramesExposedFlag)
{
    Ref<Comp> child = add("child", frame->content(), false);
    impl(child)->setSize(10, 10);
    ASSERT_TRUE(impl(child)->surface());
    frame->impl()->setExposedHandled();
    child->invalidate(Region::create(Rect(0, 0, 4, 4)));
    EXPECT_FALSE(frame->impl()->exposedHandled());
    frame->impl()->setExposedHandled();
    child->invalidateAll();
    EXPECT_FALSE(frame->impl()->exposedHandled());
}

}

// Other images call a frame's operations by slot: each stands in the slot its
// number gives it, the destructor being slot 0; operations of our own come after
// the last numbered one.
TEST(FrameSlots, EachOperationStandsInItsNumberedSlot)
{
    using TestKit::slot;
    std::vector<TestKit::Slot> const table = {
        slot(1, "content", &Frame::content),
        slot(2, "setPos", &Frame::setPos),
        slot(3, "pos", &Frame::pos),
        slot(4, "style", &Frame::style),
        slot(5, "setStyle", &Frame::setStyle),
        slot(6, "winOp5", &Frame::winOp5),
        slot(7, "setRegion", &Frame::setRegion),
        slot(8, "winOp7", &Frame::winOp7),
        slot(9, "setCloseHandler", &Frame::setCloseHandler),
        slot(10, "repaintDamage", &Frame::repaintDamage),
        slot(11, "winId", &Frame::winId),
        slot(12, "isVisible", &Frame::isVisible),
        slot(13, "visible", &Frame::visible),
        slot(14, "winOp11", &Frame::winOp11),
        slot(15, "winOp12", &Frame::winOp12),
        slot(16, "size", &Frame::size),
        slot(17, "setSize", &Frame::setSize),
        slot(18, "levels", &Frame::levels),
        slot(19, "setLevels", &Frame::setLevels),
        slot(20, "focusNext", &Frame::focusNext),
        slot(21, "focusPrev", &Frame::focusPrev),
        slot(22, "focus", &Frame::focus),
        slot(23, "focusAway", &Frame::focusAway),
        slot(24, "focused", &Frame::focused),
        slot(25, "blockInput", &Frame::blockInput),
        slot(26, "unblockInput", &Frame::unblockInput),
        slot(27, "ignoreInputBefore", &Frame::ignoreInputBefore),
        slot(28, "setInputHandler", &Frame::setInputHandler),
        slot(29, "input", &Frame::input),
        slot(30, "dispatch", &Frame::dispatch),
        slot(31, "impl", &Frame::impl),
        // Ours.
        slot(32, "holdInputUntilDrawn", &Frame::holdInputUntilDrawn),
    };
    EXPECT_EQ(TestKit::misplacedSlots(TestKit::firstSlotEntryOnVirtualBase<RefCount>(), table),
              std::vector<std::string>());
}
