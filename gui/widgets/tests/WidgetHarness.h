#pragma once

#include "gui/base/CompImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/Scheduler.h"
#include "gui/base/tests/RecordingSurface.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Headless widget tests: a window root on a recording surface, passes of the main
// loop, a settable millisecond clock for timers, and scripted input fired straight
// at a component's channels (positions in that component's coordinates).

// Records the fills it is asked for, as "fill L,T,R,B #RRGGBB at X,Y" (X,Y the origin).
class DrawLog : public RecordingSurface {
public:
    void fillRect(Rect r, uint32_t colour) override
    {
        char text[96];
        snprintf(text, sizeof text, "fill %d,%d,%d,%d #%06X at %d,%d", r.left, r.top, r.right, r.bottom, colour,
                 origin.x, origin.y);
        drawn.push_back(text);
    }
    std::vector<std::string> drawn;
};

// A child of fixed size, as an item or a content.
class FixedSize : public Object, public CompSizer {
public:
    // sizerOut, when given, receives the size provider so the size can change later.
    static Ref<Comp> make(uint32_t w, uint32_t h, Ref<FixedSize>* sizerOut = nullptr)
    {
        Ref<FixedSize> sizer(new FixedSize(w, h));
        if (sizerOut)
            *sizerOut = sizer;
        Ref<Comp> comp = Comp::create();
        comp->setSizer(sizer);
        s_keep.push_back(sizer);
        return comp;
    }
    void size(Dim* out, uint32_t) override { *out = m_size; }
    void set(uint32_t w, uint32_t h) { m_size = Dim(w, h); }

private:
    FixedSize(uint32_t w, uint32_t h)
        : m_size(w, h)
    {
    }
    Dim m_size;
    static inline std::vector<Ref<FixedSize>> s_keep;
};

// The system millisecond counter seen by the timers.
inline uint32_t s_harnessNow = 0;

class WidgetHarness : public ::testing::Test {
protected:
    WidgetHarness()
    {
        kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
            block.result = block.sysArgs[0] == 0 ? s_harnessNow : 0;
            block.errorCode = 0;
        });
        surface = Ref<DrawLog>(new DrawLog());
        root = Comp::create();
        root->setLayout(Ref<Layout>());
        impl(root)->setSize(400, 300);
        impl(root)->setSurface(surface);
        impl(root)->setAttached(true);
        impl(root)->setClip(Region::create(Rect(0, 0, 399, 299)));
    }
    ~WidgetHarness() override { kernel.reset(); }

    static CompImpl* impl(Ref<ContainerInt> const& item) { return CompImpl::of(item); }

    // Puts a widget into the window at a place and size of its own.
    void place(Ref<ContainerInt> const& item, int32_t x, int32_t y, uint32_t w, uint32_t h)
    {
        root->ins(item);
        impl(item)->setPos(x, y);
        impl(item)->setSize(w, h);
    }

    // One pass of the main loop: pending work kind by kind, then the window damage.
    void runPasses()
    {
        for (int round = 0; round < 4; ++round) {
            for (uint32_t kind : CompImpl::passOrder)
                impl(root)->runPending(kind);
        }
        Ref<Region> damage;
        surface->damage(&damage);
        if (!damage->isEmpty())
            impl(root)->repaintRegion(damage, true);
    }

    // Advances the clock and runs the timers that are due.
    void runAt(uint32_t time)
    {
        s_harnessNow = time;
        Scheduler::get()->runDue();
    }

    static void key(Ref<ContainerInt> const& to, uint32_t code, uint32_t id = KeyEv::press)
    {
        Ref<Comp> comp = to->comp();
        Ref<EventNode> channel = id == KeyEv::press ? comp->onKeyPress() : comp->onKeyRelease();
        channel->fire(Ref<Event>(new KeyEv(id, code, 0, 0, 0)));
    }

    static void mouse(Ref<ContainerInt> const& to, uint32_t id, int32_t x, int32_t y, uint32_t button = 0,
                      Point motion = Point(0, 0))
    {
        Ref<Comp> comp = to->comp();
        Ref<EventNode> channels[] = { comp->onMousePress(), comp->onMouseRelease(), comp->onMouseMove(),
                                      comp->onMouseEnter(), comp->onMouseLeave(),   comp->onMouseDrag() };
        channels[id]->fire(Ref<Event>(new MouseEv(id, Point(x, y), motion, button, 0)));
    }

    FakeKernel& kernel = FakeKernel::start();
    Ref<DrawLog> surface;
    Ref<Comp> root;
};
