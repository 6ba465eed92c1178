#pragma once

#include "gui/base/FrameImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/tests/DrawingSurface.h"
#include "runtime/tests/support/FakeKernel.h"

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
// surface, with scripted keys and pointer events.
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
