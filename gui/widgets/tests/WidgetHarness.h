#pragma once

// A headless window for widget tests: a frame whose content has no layout, so
// each widget keeps the place the test gives it; a pixel surface that paints
// go to; the test theme; scripted pointer and keyboard input; and a log of the
// widget events heard.

#include "gui/base/ActionEv.h"
#include "gui/base/CompImpl.h"
#include "gui/base/Frame.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/tests/PixelSurface.h"
#include "gui/widgets/ButtonEv.h"
#include "gui/widgets/CheckButtonEv.h"
#include "gui/widgets/RadioButtonEv.h"
#include "gui/widgets/RadioGroupEv.h"
#include "gui/widgets/tests/TestTheme.h"
#include "platform/oswindows/WinGroup.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

// Writes one line per widget event heard on the channels it listens to:
// "<name> pressed|released|clicked", "<name> action", "<name> on|off",
// "<name> changed", "<name> group", or "<name> other". Channels deliver no
// empty events.
class EventLog : public Object, public EventHdlr {
public:
    explicit EventLog(std::vector<std::string>* lines)
        : m_lines(lines)
    {
    }

    void listen(Ref<EventNode> const& channel, std::string name)
    {
        m_names.push_back({ channel, name });
        channel->ins(Ref<EventHdlr>(this));
    }

    void event(Ref<EventNode> const& node, Ref<Event> const& event) override
    {
        std::string name = "?";
        for (auto const& entry : m_names) {
            if (entry.first == node)
                name = entry.second;
        }
        static char const* const buttonIds[] = { "pressed", "released", "clicked" };
        std::string what = "other";
        if (Ref<ButtonEv> button = ButtonEv::cast(event))
            what = button->id() < 3 ? buttonIds[button->id()] : "button?";
        else if (ActionEv::cast(event))
            what = "action";
        else if (Ref<CheckButtonEv> check = CheckButtonEv::cast(event))
            what = check->id() == 0 ? "on" : "off";
        else if (RadioButtonEv::cast(event))
            what = "changed";
        else if (event->type() == RadioGroupEv::evType())
            what = "group";
        m_lines->push_back(name + " " + what);
        lastEvent = event;
    }

    Ref<Event> lastEvent;

private:
    std::vector<std::string>* m_lines;
    std::vector<std::pair<Ref<EventNode>, std::string>> m_names;
};

class WidgetHarness {
public:
    explicit WidgetHarness(int32_t width = 120, int32_t height = 60)
        : surface(new PixelSurface(width, height, 0x00FF00))
        , log(new EventLog(&events))
    {
        group = WinGroup::create();
        frame = Frame::create(group, Ref<Frame>(), String::create("widgets"), 255);
        frame->setSize(uint32_t(width), uint32_t(height));
        frame->content()->comp()->setLayout(Ref<Layout>());
        root()->setSurface(surface);
        paint();
        theme->paints.clear();
    }

    CompImpl* root() { return CompImpl::of(frame->content()); }

    // Puts the widget into the window at that place and size.
    void place(Ref<ContainerInt> const& widget, int32_t x, int32_t y, uint32_t width, uint32_t height)
    {
        frame->content()->comp()->ins(widget);
        CompImpl::of(widget)->setPos(x, y);
        CompImpl::of(widget)->setSize(width, height);
    }

    // One pass of the main loop: layout, then painting of what is pending.
    void paint()
    {
        for (uint32_t kind : CompImpl::passOrder)
            root()->runPending(kind);
        Ref<Region> damage;
        surface->damage(&damage);
        if (damage && !damage->isEmpty())
            root()->repaintRegion(damage, true);
    }

    // The theme paints since the last call.
    std::vector<std::string> paints()
    {
        paint();
        std::vector<std::string> out = theme->paints;
        theme->paints.clear();
        return out;
    }

    // Pointer input in window coordinates, as the frame's root hears it.
    void move(int32_t x, int32_t y) { root()->mouseMove(mouse(MouseEv::move, x, y, 0)); }
    void press(int32_t x, int32_t y, uint32_t button = 0) { root()->mousePress(mouse(MouseEv::press, x, y, button)); }
    void release(int32_t x, int32_t y, uint32_t button = 0)
    {
        root()->mouseRelease(mouse(MouseEv::release, x, y, button));
    }
    void drag(int32_t x, int32_t y) { root()->mouseDrag(mouse(MouseEv::drag, x, y, 0)); }
    void leaveWindow() { root()->mouseLeave(mouse(MouseEv::left, 0, 0, 0)); }
    // A key pressed (down) or released, delivered to the focused component.
    void key(uint32_t code, bool down)
    {
        frame->input(Ref<Object>(),
                     Ref<Event>(new KeyEv(down ? KeyEv::press : KeyEv::release, code, 0, ' ', ++m_time)));
    }

    // A key press handed straight to the widget's component, past the frame's checks.
    void keyTo(Ref<ContainerInt> const& widget, uint32_t code)
    {
        widget->comp()->onKeyPress()->fire(Ref<Event>(new KeyEv(KeyEv::press, code, 0, ' ', ++m_time)));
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
                key(uint32_t(a), true);
            else if (verb == "up")
                key(uint32_t(a), false);
            else if (verb == "space") {
                key(71, true);
                key(71, false);
            } else if (!verb.empty())
                ADD_FAILURE() << "unknown step " << step;
        }
    }

    std::vector<std::string> takeEvents()
    {
        std::vector<std::string> out = events;
        events.clear();
        return out;
    }

    FakeKernel& kernel = FakeKernel::start();
    ThemeInstall install;
    Ref<TestTheme> theme = install.theme;
    Ref<WinGroup> group;
    Ref<Frame> frame;
    Ref<PixelSurface> surface;
    std::vector<std::string> events;
    Ref<EventLog> log;

private:
    Ref<MouseEv> mouse(uint32_t id, int32_t x, int32_t y, uint32_t button)
    {
        Point const at(x, y);
        Point const motion(x - m_last.x, y - m_last.y);
        m_last = at;
        return Ref<MouseEv>(new MouseEv(id, at, motion, button, ++m_time));
    }

    Point m_last;
    uint32_t m_time = 0;
};
