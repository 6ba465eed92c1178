#include "app/model/DriveInfoExec.h"
#include "app/model/WorkerThreads.h"

#include "copyengine/image/ImagingCopyTask.h"
#include "gui/base/App.h"
#include "runtime/String.h"
#include "runtime/Thd.h"

namespace {
}

DriveInfoExec::DriveInfoExec(Ref<BlockDev> source, Ref<DriveInfoListener> callback)
    : m_source(source)
    , m_callback(callback)
{
}

Ref<DriveInfoExec> DriveInfoExec::start(Ref<BlockDev> source, Ref<DriveInfoListener> callback)
{
    Ref<DriveInfoExec> worker(new DriveInfoExec(source, callback));
    if (!worker)
        return worker;
    Ref<Thd> thread = Thd::create(Ref<Exec>::upcast(worker), Thd::defaultPriority, workerStackSize,
                                  String::create("Drive Info Thread"));
    // A thread dropped before its start never runs.
    if (!thread || thread->id() == Thd::noId)
        return Ref<DriveInfoExec>();
    thread->start();
    return worker;
}

void DriveInfoExec::run()
{
    m_estimate = m_source ? ImagingCopyTask::estimateImageSize(m_source) : 0;
    // The worker stays with the image page for its estimate; the source is not needed any more.
    m_source.release();
    m_done.store(true, std::memory_order_release);
    if (!m_callback)
        return;
    Ref<App> app = App::getApp();
    if (app)
        app->lock();
    // The listener usually holds this worker: let go of it here, inside the lock,
    // so that neither keeps the other alive.
    Ref<DriveInfoListener> callback = m_callback;
    m_callback.release();
    callback->driveInfoDone();
    callback.release();
    if (app)
        app->unlock();
}

bool DriveInfoExec::isDone()
{
    return m_done.load(std::memory_order_acquire);
}

uint64_t DriveInfoExec::estimate()
{
    return m_estimate;
}

bool DriveInfoExec::lookup(uint32_t, uint32_t, uint64_t*)
{
    return false;
}
