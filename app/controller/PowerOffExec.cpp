#include "app/controller/PowerOffExec.h"
#include "app/model/WorkerThreads.h"

#include "app/controller/AppController.h"
#include "app/wizard/WizardWindow.h"
#include "gui/base/App.h"
#include "gui/base/MouseEv.h"
#include "runtime/String.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"

namespace {

constexpr uint32_t pollMs = 200;

// The pointer events the watcher makes; nothing beyond a MouseEv.
class PowerOffClick : public MouseEv {
public:
    PowerOffClick(uint32_t id, Point at, uint32_t timestamp)
        : MouseEv(id, at, Point(0, 0), 0, timestamp)
    {
    }
};

// Inside the wizard's close button, in the main window; false when none shows.
bool closeButtonPoint(Point* at)
{
    Ref<AppController> controller = getController();
    Ref<WizardWindow> wizard = controller ? controller->wizard() : Ref<WizardWindow>();
    Ref<ImageButton> button = wizard ? wizard->close() : Ref<ImageButton>();
    Ref<Comp> comp = button ? button->comp() : Ref<Comp>();
    if (!comp || !comp->isShowing())
        return false;
    Point const corner = comp->screenPos();
    *at = Point(corner.x + PowerOffExec::clickInset, corner.y + PowerOffExec::clickInset);
    return true;
}

}

void PowerOffExec::run()
{
    // Held so the toolkit stays while the watcher runs.
    Ref<App> app = App::getApp();
    for (;;) {
        Thd::sleep(pollMs);
        poll();
    }
}

bool PowerOffExec::poll()
{
    if (!takeWindowClose())
        return false;
    Ref<App> app = App::getApp();
    if (app)
        app->lock();
    Point at;
    Ref<Frame> frame = getMainFrame();
    if (frame && closeButtonPoint(&at)) {
        uint32_t const ids[] = { MouseEv::move, MouseEv::press, MouseEv::release };
        for (uint32_t id : ids)
            frame->input(Ref<Object>(), Ref<Event>(new PowerOffClick(id, at, Sys::info(SysInfo::ticks))));
    }
    if (app)
        app->unlock();
    return true;
}

void startPowerOffThread()
{
    Ref<PowerOffExec> exec(new PowerOffExec());
    Ref<Thd> thread = exec
        ? Thd::create(Ref<Exec>::upcast(exec), Thd::defaultPriority, workerStackSize, String::create("PowerOffThread"))
        : Ref<Thd>();
    if (thread && thread->id() != Thd::noId)
        thread->start();
}
