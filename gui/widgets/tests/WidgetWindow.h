#pragma once

// A headless window for widget tests: a frame whose root has no layout, so each
// widget keeps the place the test gives it; a drawing surface that writes down
// what is painted; on request the test theme and the test font; a millisecond
// clock for timers; scripted keyboard and pointer input; and a log of the
// widget events heard.

#include "gui/base/ActionEv.h"
#include "gui/base/CompImpl.h"
#include "gui/base/Frame.h"
#include "gui/base/FrameImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/Scheduler.h"
#include "gui/base/tests/DrawingSurface.h"
#include "gui/base/tests/EventLog.h"
#include "gui/base/tests/TestClock.h"
#include "gui/base/tests/TestFont.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/CheckButtonEv.h"
#include "gui/widgets/RadioButtonEv.h"
#include "gui/widgets/RadioGroupEv.h"
#include "gui/widgets/WidgetFont.h"
#include "gui/widgets/tests/TestTheme.h"
#include "platform/oswindows/WinGroup.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

// A picture of a fixed size; the drawing log names it by its handle.
class FakeImage : public Image {
public:
    FakeImage(uint32_t handle, Dim size)
        : m_handle(handle)
        , m_size(size)
    {
    }
    Dim size() override { return m_size; }
    Ref<Image> copy() override { return Ref<Image>(new FakeImage(m_handle, m_size)); }
    uint32_t serverHandle() override { return m_handle; }

private:
    uint32_t m_handle;
    Dim m_size;
};

// A widget of a settable fixed size, as an item or a content.
class FixedSize : public Object, public virtual ContainerInt, public CompSizer {
public:
    static Ref<FixedSize> make(uint32_t w, uint32_t h) { return Ref<FixedSize>(new FixedSize(w, h)); }
    Ref<Comp> comp() override { return m_comp; }
    void size(Dim* out, uint32_t) override { *out = m_size; }
    // Asks for a layout with the new size.
    void set(uint32_t w, uint32_t h)
    {
        m_size = Dim(w, h);
        CompImpl::of(m_comp)->invalidateLayout(true);
    }

private:
    FixedSize(uint32_t w, uint32_t h)
        : m_comp(Comp::create())
        , m_size(w, h)
    {
        lockRef();
        m_comp->setSizer(Ref<CompSizer>(this));
        unlockRef();
    }
    Ref<Comp> m_comp;
    Dim m_size;
};

// Minimum, preferred and (when asked for) maximum size at stretch level 1, as
// "WxH" each, "max" for unbounded.
inline std::string sizesOf(Ref<ContainerInt> const& item, uint32_t kinds = 3)
{
    CompImpl* at = CompImpl::of(item);
    std::string text;
    for (uint32_t kind = 0; kind < kinds; ++kind) {
        Dim const d = at->sizeOf(kind, 1, 1);
        auto n = [](uint32_t v) { return v == Dim::unbounded ? std::string("max") : std::to_string(v); };
        text += (kind ? " " : "") + n(d.width) + "x" + n(d.height);
    }
    return text;
}

// Position and size in the parent, as "X,Y WxH".
inline std::string placeOf(Ref<ContainerInt> const& item)
{
    CompImpl* at = CompImpl::of(item);
    return DrawingSurface::xy(at->pos()) + " " + std::to_string(at->size().width) + "x"
        + std::to_string(at->size().height);
}

// A widget event as "pressed", "released", "clicked", "action", "on", "off",
// "changed" (radio button), "group" or "other".
inline std::string widgetEventText(Ref<Event> const& event)
{
    static char const* const buttonIds[] = { "pressed", "released", "clicked" };
    if (Ref<ButtonEv> button = ButtonEv::cast(event))
        return button->id() < 3 ? buttonIds[button->id()] : "button?";
    if (ActionEv::cast(event))
        return "action";
    if (Ref<CheckButtonEv> check = CheckButtonEv::cast(event))
        return check->id() == CheckButtonEv::selected ? "on" : "off";
    if (RadioButtonEv::cast(event))
        return "changed";
    if (event->type() == RadioGroupEv::evType())
        return "group";
    return "other";
}

// One pass of the main loop on a frame's root that paints into the surface: the
// pending work, then a repaint of the damage. Whether there was anything to do.
inline bool onePassOn(CompImpl* top, Ref<DrawingSurface> const& surface)
{
    bool worked = false;
    for (uint32_t kind : CompImpl::passOrder) {
        if (top->hasPending(kind)) {
            top->runPending(kind);
            worked = true;
        }
    }
    Ref<Region> damage;
    surface->damage(&damage);
    if (damage && !damage->isEmpty()) {
        top->repaintRegion(damage, true);
        worked = true;
    }
    return worked;
}

class WidgetWindow {
public:
    enum : uint32_t { withTheme = 1, withFont = 2 };

    explicit WidgetWindow(Dim size = Dim(200, 100), uint32_t with = 0)
    {
        TestClock clock(kernel);
        if (with & withTheme) {
            theme = Ref<TestTheme>(new TestTheme());
            themeSet(theme);
        }
        if (with & withFont) {
            font = Ref<TestFont>(new TestFont());
            fontSet(font);
        }
        surface = Ref<DrawingSurface>(new DrawingSurface());
        group = WinGroup::create();
        frame = Frame::create(group, Ref<Frame>(), String::create("widgets"), 255);
        root = frame->content()->comp();
        root->setLayout(Ref<Layout>());
        CompImpl::of(root)->setSurface(surface);
        frame->setSize(size.width, size.height);
        settle();
        surface->take();
        if (theme)
            theme->paints.clear();
    }
    virtual ~WidgetWindow()
    {
        if (font)
            fontSet(Ref<Font>());
        if (theme)
            themeSet(Ref<GuiwidgetsTheme>());
        kernel.reset();
    }

    static CompImpl* impl(Ref<ContainerInt> const& item) { return CompImpl::of(item); }

    // Puts the widget into the root at that place and size.
    void place(Ref<ContainerInt> const& widget, int32_t x, int32_t y, uint32_t w, uint32_t h)
    {
        root->ins(widget);
        impl(widget)->setPos(x, y);
        impl(widget)->setSize(w, h);
    }
    // The same, then settles.
    void show(Ref<ContainerInt> const& widget, int32_t x, int32_t y, uint32_t w, uint32_t h)
    {
        place(widget, x, y, w, h);
        settle();
    }

    // One pass of the main loop (the pending work, then a repaint of the damage);
    // hands out what was drawn since the last take.
    std::vector<std::string> paint()
    {
        onePass();
        return surface->take();
    }
    // Passes of the main loop until nothing is left to do; the drawing stays on the surface.
    void settle()
    {
        for (int round = 0; round < 8; ++round) {
            if (!onePass())
                return;
        }
    }
    // What the next settle draws.
    std::vector<std::string> repainted()
    {
        surface->take();
        settle();
        return surface->take();
    }
    // The theme paints of the next pass.
    std::vector<std::string> paints()
    {
        paint();
        std::vector<std::string> out;
        out.swap(theme->paints);
        return out;
    }

    // Advances the clock and runs the timers that are due.
    static void runAt(uint32_t now)
    {
        TestClock::now() = now;
        Scheduler::get()->runDue();
    }

    // Input through the frame, as the window server delivers it (window coordinates).
    void keyEvent(uint32_t id, uint32_t code, char chr = 0)
    {
        frame->input(Ref<Object>(), Ref<Event>(new KeyEv(id, code, 0, chr, ++time)));
    }
    void key(uint32_t code, char chr = 0) { keyEvent(KeyEv::press, code, chr); }
    void keyRelease(uint32_t code) { keyEvent(KeyEv::release, code); }
    void type(char const* text)
    {
        for (; *text; ++text)
            key(4, *text);
    }
    // Button 0 is the primary one.
    void mouse(uint32_t id, int32_t x, int32_t y, uint32_t button = 0)
    {
        frame->input(Ref<Object>(), Ref<Event>(new MouseEv(id, Point(x, y), Point(), button, ++time)));
    }
    // A press and release of the primary button.
    void click(int32_t x, int32_t y)
    {
        mouse(MouseEv::press, x, y);
        mouse(MouseEv::release, x, y);
    }

    // Pointer input as the root hears it, with the motion since the last one.
    void move(int32_t x, int32_t y) { impl(root)->mouseMove(pointer(MouseEv::move, x, y, 0)); }
    void press(int32_t x, int32_t y, uint32_t button = 0)
    {
        impl(root)->mousePress(pointer(MouseEv::press, x, y, button));
    }
    void release(int32_t x, int32_t y, uint32_t button = 0)
    {
        impl(root)->mouseRelease(pointer(MouseEv::release, x, y, button));
    }
    void drag(int32_t x, int32_t y) { impl(root)->mouseDrag(pointer(MouseEv::drag, x, y, 0)); }
    void leaveWindow() { impl(root)->mouseLeave(pointer(MouseEv::left, 0, 0, 0)); }

    // Input fired straight at a widget's channels, past the frame's checks
    // (positions in the widget's coordinates).
    void keyTo(Ref<ContainerInt> const& widget, uint32_t code, uint32_t id = KeyEv::press, char chr = 0)
    {
        Ref<Comp> comp = widget->comp();
        Ref<EventNode> channel = id == KeyEv::press ? comp->onKeyPress() : comp->onKeyRelease();
        channel->fire(Ref<Event>(new KeyEv(id, code, 0, chr, ++time)));
    }
    static void mouseTo(Ref<ContainerInt> const& widget, uint32_t id, int32_t x, int32_t y, uint32_t button = 0,
                        Point motion = Point(0, 0))
    {
        Ref<Comp> comp = widget->comp();
        Ref<EventNode> channels[] = { comp->onMousePress(), comp->onMouseRelease(), comp->onMouseMove(),
                                      comp->onMouseEnter(), comp->onMouseLeave(),   comp->onMouseDrag() };
        channels[id]->fire(Ref<Event>(new MouseEv(id, Point(x, y), motion, button, 0)));
    }

    // Runs input steps separated by ';': "move x y", "press x y [button]",
    // "release x y [button]", "drag x y", "leave" (the pointer leaves the
    // window), "down code", "up code" (keys), "space" (down and up).
    void script(std::string const& steps)
    {
        std::istringstream all(steps);
        std::string step;
        while (std::getline(all, step, ';')) {
            std::istringstream words(step);
            std::string verb;
            int32_t a = 0, b = 0;
            uint32_t button = 0;
            words >> verb >> a >> b >> button;
            if (verb == "move")
                move(a, b);
            else if (verb == "press")
                press(a, b, button);
            else if (verb == "release")
                release(a, b, button);
            else if (verb == "drag")
                drag(a, b);
            else if (verb == "leave")
                leaveWindow();
            else if (verb == "down")
                keyEvent(KeyEv::press, uint32_t(a), ' ');
            else if (verb == "up")
                keyEvent(KeyEv::release, uint32_t(a), ' ');
            else if (verb == "space") {
                keyEvent(KeyEv::press, 71, ' ');
                keyEvent(KeyEv::release, 71, ' ');
            } else if (!verb.empty())
                ADD_FAILURE() << "unknown step " << step;
        }
    }

    // The widget events heard since the last call, one line each as "<name> <event>".
    std::vector<std::string> takeEvents()
    {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }

    FakeKernel& kernel = FakeKernel::start();
    Ref<TestTheme> theme;
    Ref<TestFont> font;
    Ref<DrawingSurface> surface;
    Ref<WinGroup> group;
    Ref<Frame> frame;
    Ref<Comp> root;
    std::vector<std::string> events;
    // The last widget event heard.
    Ref<Event> lastEvent;
    Ref<EventLog> log { new EventLog(&events, [this](Ref<Event> const& event) {
        lastEvent = event;
        return widgetEventText(event);
    }) };
    uint32_t time = 0;

private:
    // Whether there was anything to do. With nothing left, everything is drawn as
    // of the last input, as the main loop tells a frame that held its input.
    bool onePass()
    {
        if (onePassOn(impl(root), surface))
            return true;
        frame->impl()->drawn(time);
        return false;
    }

    Ref<MouseEv> pointer(uint32_t id, int32_t x, int32_t y, uint32_t button)
    {
        Point const at(x, y);
        Point const motion(x - m_last.x, y - m_last.y);
        m_last = at;
        return Ref<MouseEv>(new MouseEv(id, at, motion, button, ++time));
    }

    Point m_last;
};

// The window as a test fixture.
class WidgetTest : public ::testing::Test, public WidgetWindow {
protected:
    explicit WidgetTest(Dim size = Dim(200, 100), uint32_t with = 0)
        : WidgetWindow(size, with)
    {
    }
};
