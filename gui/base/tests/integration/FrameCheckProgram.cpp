// framecheck.exe: a program of the booted system that opens a frame of the window
// toolkit with nested components painted in plain colours, lets the main loop
// paint it and, when the test's pointer presses on the frame's root, moves one
// component partly out of its clipping parent, hides another and resizes a third.
// A one-shot timer tells when a pass has done all its painting: the main loop
// fires timers only once nothing else is pending.
#include "gui/base/App.h"
#include "gui/base/CompImpl.h"
#include "gui/base/Frame.h"
#include "gui/base/MouseEv.h"
#include "gui/base/WinTimer.h"
#include "gui/base/tests/integration/FrameCheckShared.h"
#include "loader/tests/integration/IntegrationCheck.h"
#include "runtime/Sem.h"
#include "runtime/imagestart/ImageEntry.h"
#include "runtime/textio/StdIO.h"

using namespace FrameCheck;

namespace {

class Plain : public Object, public CompPainter {
public:
    explicit Plain(uint32_t colour)
        : m_colour(colour)
    {
    }
    void paint(Ref<DrawSurface> const& surface, Rect area) override
    {
        surface->fillRect(area, m_colour);
        ++painted;
    }
    uint32_t painted = 0;

private:
    uint32_t m_colour;
};

// Signals a semaphore for each event; keeps the last pointer position heard.
class Signal : public Object, public EventHdlr {
public:
    explicit Signal(Ref<Sem> sem)
        : m_sem(sem)
    {
    }
    void event(Ref<EventNode> const&, Ref<Event> const& event) override
    {
        if (Ref<MouseEv> mouse = MouseEv::cast(event)) {
            at = mouse->pos();
            button = mouse->button();
        }
        m_sem->signal();
    }
    Point at;
    uint32_t button = 0;

private:
    Ref<Sem> m_sem;
};

CompImpl* place(Ref<Comp> const& comp, Box const& box, Ref<Plain> const& painter)
{
    CompImpl* const impl = CompImpl::of(comp);
    comp->setLayout(Ref<Layout>());
    comp->setPainter(painter);
    impl->setPos(box.left, box.top);
    impl->setSize(box.width, box.height);
    return impl;
}

}

extern "C" int imageMain(void*, unsigned, void*)
{
    IntegrationCheck checks("framecheck");
    Ref<App> const app = App::getApp();
    checks.check(bool(app), "the application runs once the library is loaded");
    Ref<Sem> const sem = Sem::create(0);
    Ref<Sem> const pressed = Sem::create(0);
    if (!app || !sem || !pressed)
        return checks.finish();

    app->lock();
    Ref<Frame> const frame = Frame::create(String::create("framecheck"));
    checks.check(frame && frame->winId() != 0, "frame opened");
    if (!frame) {
        app->unlock();
        return checks.finish();
    }
    checks.check(app->getFrame(frame->winId()) == frame, "the application knows the frame by its window");
    Ref<Comp> const content = frame->content()->comp();
    Ref<Comp> const a = Comp::create();
    Ref<Comp> const b = Comp::create();
    Ref<Comp> const c = Comp::create();
    Ref<Comp> const d = Comp::create();
    Ref<Plain> const paints[5] = { Ref<Plain>(new Plain(root.colour)), Ref<Plain>(new Plain(panelA.colour)),
                                   Ref<Plain>(new Plain(boxB.colour)), Ref<Plain>(new Plain(boxC.colour)),
                                   Ref<Plain>(new Plain(boxD.colour)) };
    content->setLayout(Ref<Layout>());
    content->setPainter(paints[0]);
    content->ins(a);
    content->ins(d);
    a->ins(b);
    b->ins(c);
    place(a, panelA, paints[1]);
    CompImpl* const implB = place(b, boxB, paints[2]);
    CompImpl* const implC = place(c, boxC, paints[3]);
    CompImpl* const implD = place(d, boxD, paints[4]);
    a->setClipped(true);
    frame->setPos(frameLeft, frameTop);
    frame->setSize(root.width, root.height);
    frame->visible(true);

    Ref<WinTimer> const timer = WinTimer::create(1, false);
    Ref<Signal> const settled(new Signal(sem));
    timer->onTimer()->ins(settled);
    Ref<Signal> const press(new Signal(pressed));
    content->onMousePress()->ins(press);
    // Starts the timer and waits for it: the changes made before are painted then.
    auto const settle = [&] {
        timer->stop();
        timer->start();
        app->unlock();
        sem->wait();
        app->lock();
    };
    settle();
    checks.check(paints[0]->painted > 0 && paints[1]->painted > 0 && paints[2]->painted > 0 && paints[3]->painted > 0
                     && paints[4]->painted > 0,
                 "every component painted");
    if (Ref<CharPrinter> out = StdIO::stdOutPrinter())
        *out << "framecheck: ok ready\n";
    app->unlock();
    pressed->wait();
    app->lock();
    checks.check(press->at.x == FrameCheck::press[0] - frameLeft && press->at.y == FrameCheck::press[1] - frameTop
                     && press->button == 0,
                 "a left press (the primary button, 0) on the root in its own coordinates");

    uint32_t const paintedD = paints[4]->painted;
    implB->setPos(movedB[0], movedB[1]);
    implD->setVisible(false);
    implC->setSize(grownC[0], grownC[1]);
    settle();
    checks.check(implB->pos().x == movedB[0] && implB->pos().y == movedB[1], "B moved");
    checks.check(!d->isShowing() && paints[4]->painted == paintedD, "D hidden and not painted again");
    checks.check(implC->size().width == grownC[0] && implC->size().height == grownC[1], "C resized");
    checks.check(frame->size().width == root.width && frame->size().height == root.height, "the frame kept its size");
    app->unlock();
    checks.finish();
    // The windows stay on the screen until the host ends the system.
    for (;;)
        sem->wait();
}
