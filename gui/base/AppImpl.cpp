#include "gui/base/AppImpl.h"

#include "gui/base/FrameImpl.h"
#include "runtime/Debug.h"
#include "runtime/Sys.h"

namespace {
AppImpl* s_app = nullptr;
}

App::~App() = default;

Ref<App> App::getApp()
{
    return Ref<App>(s_app);
}

Ref<AppImpl> AppImpl::create()
{
    if (s_app)
        return Ref<AppImpl>(s_app);
    Ref<Mon> lock = Mon::create();
    Ref<TList<WeakRef<Frame>>> frames = TList<WeakRef<Frame>>::create();
    Ref<Sem> wake = Sem::create(0);
    if (!lock || !frames || !wake)
        return Ref<AppImpl>();
    Ref<AppImpl> app(new AppImpl(lock, frames, wake));
    app->m_thread = Thd::create(Ref<Exec>::upcast(app), 8, 16000, String::create("guibase.app"));
    if (!app->m_thread)
        return Ref<AppImpl>();
    app->incRef(); // the singleton lives for the life of the process
    s_app = app.get();
    return app;
}

bool AppImpl::launch()
{
    Ref<AppImpl> app = create();
    if (!app) {
        Debug::line("guibase: out of memory while making the application; stopping");
        return false;
    }
    if (!app->start()) {
        Debug::line("guibase: the window group cannot be opened; stopping");
        return false;
    }
    return true;
}

AppImpl::AppImpl(Ref<Mon> lock, Ref<TList<WeakRef<Frame>>> frames, Ref<Sem> wake)
    : m_lock(lock)
    , m_frames(frames)
    , m_wake(wake)
{
}

AppImpl::~AppImpl() = default;

void AppImpl::lock()
{
    m_lock->lock();
}
void AppImpl::unlock()
{
    m_lock->unlock();
}

Ref<Frame> AppImpl::getFrame(uint32_t winId)
{
    for (uint32_t i = 0; i < m_frames->count(); ++i) {
        Ref<Frame> frame = frameAt(i);
        if (frame && frame->winId() == winId)
            return frame;
    }
    return Ref<Frame>();
}

void AppImpl::wakeUp()
{
    m_wake->wait(0);
    m_wake->signal();
}

void AppImpl::addFrame(Ref<Frame> const& frame)
{
    dropGoneFrames();
    if (frame)
        m_frames->ins(m_frames->count(), WeakRef<Frame>(frame));
}

uint32_t AppImpl::frameCount()
{
    dropGoneFrames();
    return m_frames->count();
}

void AppImpl::dropGoneFrames()
{
    for (uint32_t i = m_frames->count(); i-- > 0;) {
        if (!frameAt(i))
            m_frames->del(i);
    }
}

bool AppImpl::start()
{
    m_scheduler = Scheduler::get();
    m_messenger = Messenger::get();
    if (!m_scheduler || !m_messenger || !m_messenger->winGroup())
        return false;
    m_scheduler->startThread();
    m_messenger->startThread();
    m_thread->start();
    return true;
}

Ref<WinGroup> AppImpl::winGroup()
{
    Messenger* messenger = m_messenger ? m_messenger : Messenger::get();
    return messenger ? messenger->winGroup() : Ref<WinGroup>();
}

void AppImpl::waitForWork()
{
    m_wake->wait();
}

void AppImpl::run()
{
    for (;;) {
        waitForWork();
        lock();
        pass();
        unlock();
    }
}

bool AppImpl::runPhase(uint32_t kind)
{
    bool worked = false;
    for (uint32_t i = 0; i < m_frames->count(); ++i) {
        Ref<Frame> const frame = frameAt(i);
        CompImpl* root = frame ? CompImpl::of(frame->content()) : nullptr;
        if (root && root->hasPending(kind)) {
            root->runPending(kind);
            worked = true;
        }
    }
    return worked;
}

bool AppImpl::clampFrameSizes()
{
    bool changed = false;
    for (uint32_t i = 0; i < m_frames->count(); ++i) {
        Ref<Frame> frame = frameAt(i);
        if (!frame)
            continue;
        uint32_t levelW = 0;
        uint32_t levelH = 0;
        frame->levels(&levelW, &levelH);
        CompImpl* root = CompImpl::of(frame->content());
        Dim const min = root->sizeOf(0, levelW, levelH);
        Dim const max = root->sizeOf(2, levelW, levelH);
        Dim cur = frame->size();
        Dim const was = cur;
        if (cur.width > max.width)
            cur.width = max.width;
        if (cur.height > max.height)
            cur.height = max.height;
        if (cur.width < min.width)
            cur.width = min.width;
        if (cur.height < min.height)
            cur.height = min.height;
        frame->setSize(cur.width, cur.height);
        changed = changed || cur.width != was.width || cur.height != was.height;
    }
    return changed;
}

bool AppImpl::repaintExposed()
{
    bool handled = false;
    for (uint32_t i = 0; i < m_frames->count(); ++i) {
        Ref<Frame> const held = frameAt(i);
        Ref<FrameImpl> frame = held ? held->impl() : Ref<FrameImpl>();
        if (frame && !frame->exposedHandled()) {
            frame->repaintDamage();
            frame->setExposedHandled();
            handled = true;
        }
    }
    return handled;
}

void AppImpl::markDrawn()
{
    uint32_t const now = Sys::info(SysInfo::ticks);
    for (uint32_t i = 0; i < m_frames->count(); ++i) {
        Ref<Frame> const held = frameAt(i);
        if (Ref<FrameImpl> frame = held ? held->impl() : Ref<FrameImpl>())
            frame->drawn(now);
    }
}

void AppImpl::pass()
{
    for (;;) {
        dropGoneFrames();
        if (m_messenger) {
            while (!m_messenger->isIdle())
                m_messenger->pump(this);
        }
        if (clampFrameSizes())
            continue;
        bool worked = false;
        for (uint32_t kind : CompImpl::passOrder) {
            if (runPhase(kind)) {
                worked = true;
                break;
            }
        }
        if (worked || repaintExposed())
            continue;
        markDrawn();
        if (m_scheduler && !m_scheduler->isIdle()) {
            m_scheduler->runDue();
            continue;
        }
        return;
    }
}
