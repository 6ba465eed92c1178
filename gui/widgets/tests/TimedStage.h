#pragma once

#include "gui/base/CompImpl.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/Scheduler.h"
#include "gui/widgets/tests/WidgetStage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Headless widget tests on a widget stage (a window drawing onto a logging
// surface), with a settable millisecond clock for timers and scripted input fired
// straight at a component's channels (positions in that component's coordinates).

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

// The system millisecond counter seen by the timers.
inline uint32_t s_harnessNow = 0;

class TimedStage : public ::testing::Test {
protected:
    TimedStage()
    {
        stage.kernel.answer(KernelCall::sysInfo, [](KernelCallBlock& block) {
            block.result = block.sysArgs[0] == 0 ? s_harnessNow : 0;
            block.errorCode = 0;
        });
    }
    ~TimedStage() override { stage.kernel.reset(); }

    static CompImpl* impl(Ref<ContainerInt> const& item) { return CompImpl::of(item); }

    void place(Ref<ContainerInt> const& item, int32_t x, int32_t y, uint32_t w, uint32_t h)
    {
        stage.place(item, x, y, w, h);
    }

    // Passes of the main loop until nothing is left to do; what was drawn is kept in drawn.
    void runPasses()
    {
        for (int round = 0; round < 8; ++round) {
            std::vector<std::string> lines = stage.paint();
            drawn.insert(drawn.end(), lines.begin(), lines.end());
        }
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

    WidgetStage stage { Dim(400, 300) };
    Ref<Comp>& root = stage.root;
    std::vector<std::string> drawn;
};
