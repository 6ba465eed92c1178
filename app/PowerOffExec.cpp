/*
 * Watches for a pending system command on a thread of its own and turns it into a click in the
 * main window. run calls poll every 200 ms, and poll sends the events to the frame under the
 * toolkit lock.
 */
#include "app/PowerOffExec.h"

#include "app/AppController.h"
#include "gui/base/App.h"
#include "gui/base/MouseEv.h"
#include "runtime/String.h"
#include "runtime/Sys.h"
#include "runtime/Thd.h"

namespace {

constexpr uint32_t pollMs = 200;
constexpr uint32_t threadPriority = 8;
constexpr uint32_t threadStackSize = 0x10000;
constexpr uint32_t tickInfo = 0;

// The pointer events the watcher makes; nothing beyond a MouseEv.
class PowerOffClick : public MouseEv {
public:
    PowerOffClick(uint32_t id, uint32_t timestamp)
        : MouseEv(id, Point(PowerOffExec::clickX, PowerOffExec::clickY), Point(0, 0), 0, timestamp)
    {
    }
};

}

void PowerOffExec::run()
{
    // Held so the toolkit stays while the watcher runs.
    Ref<App> app = App::getApp();
    // Has no exit; the watcher runs as long as its thread does.
    for (;;) {
        Thd::sleep(pollMs);
        poll();
    }
}

bool PowerOffExec::poll()
{
    // Tested before the lock is taken, so idle rounds do not hold up the toolkit.
    if (Sys::command(pendingCommand) == 0)
        return false;
    Ref<App> app = App::getApp();
    if (app)
        app->lock();
    if (Ref<Frame> frame = getMainFrame()) {
        // The order is that of a real click: the pointer arrives, then presses, then releases.
        uint32_t const ids[] = { MouseEv::move, MouseEv::press, MouseEv::release };
        for (uint32_t id : ids)
            frame->input(Ref<Object>(), Ref<Event>(new PowerOffClick(id, Sys::info(tickInfo))));
    }
    if (app)
        app->unlock();
    return true;
}

void startPowerOffThread()
{
    Ref<PowerOffExec> exec(new PowerOffExec());
    Ref<Thd> thread = exec ? Thd::create(Ref<Exec>::upcast(exec), threadPriority, threadStackSize,
                                         String::create("PowerOffThread"))
                           : Ref<Thd>();
    // A thread with id 0 is not started.
    if (thread && thread->id() != 0)
        thread->start();
}
