#pragma once

#include "gui/base/CompImpl.h"
#include "gui/base/Frame.h"
#include "gui/base/KeyEv.h"
#include "gui/base/MouseEv.h"
#include "gui/base/tests/DrawingSurface.h"
#include "gui/base/tests/TestFont.h"
#include "gui/widgets/WidgetFont.h"
#include "runtime/tests/support/FakeKernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A frame of 200 x 50 whose content draws on a DrawingSurface, with the test font
// as the default font. Widgets are placed by hand; settle runs the main loop's
// passes and repaints the damage, as the application does between events.
class TextWidgetHarness : public ::testing::Test {
protected:
    TextWidgetHarness()
    {
        font = Ref<TestFont>(new TestFont());
        fontSet(font);
        group = WinGroup::create();
        frame = Frame::create(group, Ref<Frame>(), String::create("widgets"), 0);
        surface = Ref<DrawingSurface>(new DrawingSurface());
        root()->setSurface(surface);
        root()->setLayout(Ref<Layout>());
        frame->setSize(200, 50);
        settle();
    }
    ~TextWidgetHarness() override { fontSet(Ref<Font>()); }

    CompImpl* root() { return CompImpl::of(frame->content()); }
    static CompImpl* impl(Ref<ContainerInt> const& item) { return CompImpl::of(item); }

    // Puts the widget into the frame at that place and size and paints it.
    void place(Ref<ContainerInt> const& widget, int32_t x, int32_t y, uint32_t w, uint32_t h)
    {
        root()->ins(widget);
        impl(widget)->setPos(x, y);
        impl(widget)->setSize(w, h);
        settle();
    }

    void settle()
    {
        for (int round = 0; round < 8; ++round) {
            bool worked = false;
            for (uint32_t kind : CompImpl::passOrder) {
                if (root()->hasPending(kind)) {
                    root()->runPending(kind);
                    worked = true;
                }
            }
            Ref<Region> damage;
            surface->damage(&damage);
            if (!damage->isEmpty()) {
                root()->repaintRegion(damage, true);
                worked = true;
            }
            if (!worked)
                return;
        }
    }

    // What the next settle draws.
    std::vector<std::string> repainted()
    {
        surface->drawn.clear();
        settle();
        return surface->drawn;
    }

    void key(uint32_t code, char chr = 0)
    {
        frame->input(Ref<Object>(), Ref<Event>(new KeyEv(KeyEv::press, code, 0, chr, ++time)));
    }
    void type(char const* text)
    {
        for (; *text; ++text)
            key(4, *text);
    }
    // A press of the primary button at a point of the frame.
    void click(int32_t x, int32_t y)
    {
        frame->input(Ref<Object>(), Ref<Event>(new MouseEv(MouseEv::press, Point(x, y), Point(), 0, ++time)));
        frame->input(Ref<Object>(), Ref<Event>(new MouseEv(MouseEv::release, Point(x, y), Point(), 0, ++time)));
    }

    FakeKernel& kernel = FakeKernel::start();
    Ref<TestFont> font;
    Ref<WinGroup> group;
    Ref<Frame> frame;
    Ref<DrawingSurface> surface;
    uint32_t time = 0;
};
