#pragma once

#include "gui/base/FrameImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/tests/DrawingSurface.h"
#include "gui/widgets/GuiwidgetsTheme.h"
#include "gui/widgets/WidgetTheme.h"
#include "runtime/tests/support/FakeKernel.h"

#include <map>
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

// A theme part that writes each paint into the drawing log: its id, the state's
// rectangle (position and size) and its flags (h hover, p pressed, f focused,
// a active, e enabled, s selected; - where clear).
class LoggingPart : public CompTheme {
public:
    LoggingPart(uint32_t id, DrawingSurface* surface, int32_t border)
        : m_id(id)
        , m_surface(surface)
        , m_border(border)
    {
    }
    Dim size() override { return Dim(10, 10); }
    void insets(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) override
    {
        left = m_border;
        right = m_border + 1;
        top = m_border + 2;
        bottom = m_border + 3;
    }
    void paint(Ref<DrawSurface> const&, Ref<ThemeState> const& state) override
    {
        std::string flags;
        flags += state->hover ? 'h' : '-';
        flags += state->pressed ? 'p' : '-';
        flags += state->focused ? 'f' : '-';
        flags += state->active ? 'a' : '-';
        flags += state->enabled ? 'e' : '-';
        flags += state->selected ? 's' : '-';
        m_surface->log("part " + std::to_string(m_id) + " " + DrawingSurface::xy(state->pos) + " "
                       + std::to_string(state->size.width) + "x" + std::to_string(state->size.height) + " " + flags);
    }
    Ref<Region> region() override { return Ref<Region>(); }

private:
    uint32_t m_id;
    DrawingSurface* m_surface;
    int32_t m_border;
};

// A widget theme that knows the parts given to it (id and border width) and
// makes a new part object at every request.
class LoggingTheme : public GuiwidgetsTheme {
public:
    LoggingTheme(DrawingSurface* surface, std::map<uint32_t, int32_t> borders)
        : m_surface(surface)
        , m_borders(borders)
    {
    }
    Ref<String> name() override { return String::create("logging"); }
    Ref<String> iniFile() override { return Ref<String>(); }
    uint32_t parts() override { return partCount; }
    Ref<CompTheme> part(uint32_t id) override
    {
        ++asked;
        auto found = m_borders.find(id);
        if (found == m_borders.end())
            return Ref<CompTheme>();
        return Ref<CompTheme>(new LoggingPart(id, m_surface, found->second));
    }

    uint32_t asked = 0;

private:
    DrawingSurface* m_surface;
    std::map<uint32_t, int32_t> m_borders;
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

// A window of its own (no layout in its root) whose root paints onto a drawing
// surface, with scripted keys and pointer events. The widget theme is empty
// unless a test installs one; it is emptied again at the end.
class WidgetStage {
public:
    explicit WidgetStage(Dim size = Dim(200, 100))
    {
        surface = Ref<DrawingSurface>(new DrawingSurface());
        group = WinGroup::create();
        frame = Frame::create(group, Ref<Frame>(), String::create("stage"), 255);
        root = frame->content()->comp();
        root->setLayout(Ref<Layout>());
        CompImpl::of(root)->setSurface(surface);
        frame->setSize(size.width, size.height);
        paint();
    }
    ~WidgetStage() { themeSet(Ref<GuiwidgetsTheme>()); }

    // Installs a logging theme with these parts (id and border width).
    Ref<LoggingTheme> theme(std::map<uint32_t, int32_t> borders)
    {
        Ref<LoggingTheme> made(new LoggingTheme(surface.get(), borders));
        themeSet(made);
        return made;
    }

    // Puts the item into the root at that rectangle.
    void place(Ref<ContainerInt> const& item, int32_t x, int32_t y, uint32_t w, uint32_t h)
    {
        root->ins(item);
        CompImpl* at = CompImpl::of(item);
        at->setPos(x, y);
        at->setSize(w, h);
    }

    // Runs the pending work of the window as the main loop does and hands out
    // what was drawn.
    std::vector<std::string> paint()
    {
        CompImpl* top = CompImpl::of(root);
        for (uint32_t kind : CompImpl::passOrder)
            top->runPending(kind);
        Ref<Region> damage;
        surface->damage(&damage);
        if (!damage->isEmpty())
            top->repaintRegion(damage, true);
        return surface->take();
    }

    void key(uint32_t id, uint32_t code) { input(Ref<Event>(new KeyEv(id, code, 0, 0, ++m_time))); }
    // Window coordinates; button 0 is the primary one.
    void mouse(uint32_t id, int32_t x, int32_t y, uint32_t button = 0)
    {
        input(Ref<Event>(new MouseEv(id, Point(x, y), Point(), button, ++m_time)));
    }

    FakeKernel& kernel = FakeKernel::start();
    Ref<DrawingSurface> surface;
    Ref<WinGroup> group;
    Ref<Frame> frame;
    Ref<Comp> root;

private:
    void input(Ref<Event> const& event) { frame->input(Ref<Object>(), event); }

    uint32_t m_time = 0;
};
