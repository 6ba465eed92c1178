#include "gui/base/Scheduler.h"

#include "gui/base/App.h"
#include "gui/base/WinTimerEv.h"
#include "gui/base/WinTimerImpl.h"
#include "runtime/Exec.h"
#include "runtime/Sys.h"

namespace {

Scheduler* s_scheduler = nullptr;

uint32_t now()
{
    return Sys::info(0);
}

class SchedulerThread : public Exec {
public:
    explicit SchedulerThread(Scheduler* scheduler)
        : m_scheduler(scheduler)
    {
    }
    void run() override
    {
        for (;;) {
            m_scheduler->waitForBatch();
            if (Ref<App> app = App::getApp())
                app->wakeUp();
            m_scheduler->waitUntilRun();
        }
    }

private:
    Scheduler* m_scheduler;
};

uint32_t dueOf(Ref<WinTimer> const& timer)
{
    return timer->impl()->due();
}

// a is later than b, modulo 2^32.
bool later(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) > 0;
}

}

Scheduler* Scheduler::get()
{
    if (!s_scheduler) {
        Ref<Mon> lock = Mon::create();
        Ref<Sem> wake = Sem::create(0);
        Ref<Sem> done = Sem::create(0);
        Ref<TList<Ref<WinTimer>>> pending = TList<Ref<WinTimer>>::create();
        Ref<TList<Ref<WinTimer>>> due = TList<Ref<WinTimer>>::create();
        if (!lock || !wake || !done || !pending || !due)
            return nullptr;
        s_scheduler = new Scheduler(lock, wake, done, pending, due);
        s_scheduler->incRef(); // kept for the life of the process
    }
    return s_scheduler;
}

Scheduler::Scheduler(Ref<Mon> lock, Ref<Sem> wake, Ref<Sem> done, Ref<TList<Ref<WinTimer>>> pending,
                     Ref<TList<Ref<WinTimer>>> due)
    : m_pending(pending)
    , m_due(due)
    , m_lock(lock)
    , m_wake(wake)
    , m_done(done)
{
}

Scheduler::~Scheduler() = default;

bool Scheduler::insert(Ref<WinTimer> const& timer)
{
    uint32_t const due = dueOf(timer);
    for (uint32_t i = 0; i < m_pending->count(); ++i) {
        if (later(dueOf(m_pending->get(i)), due)) {
            m_pending->ins(i, timer);
            return i == 0;
        }
    }
    m_pending->ins(m_pending->count(), timer);
    return m_pending->count() == 1;
}

void Scheduler::add(Ref<WinTimer> const& timer)
{
    if (!timer)
        return;
    m_lock->lock();
    timer->impl()->setDue(now() + timer->period());
    bool const front = insert(timer);
    m_lock->unlock();
    // A new earliest timer shortens the thread's sleep.
    if (front)
        m_wake->signal();
}

void Scheduler::remove(Ref<WinTimer> const& timer)
{
    m_lock->lock();
    m_pending->remove(timer);
    m_lock->unlock();
}

bool Scheduler::isIdle()
{
    return m_idle;
}

void Scheduler::reschedule(Ref<WinTimer> const& timer)
{
    // From the time of rescheduling: a late expiry is not caught up.
    timer->impl()->setDue(now() + timer->period());
    insert(timer);
}

uint32_t Scheduler::nextWait()
{
    m_lock->lock();
    uint32_t const wait = m_nextWait;
    m_lock->unlock();
    return wait;
}

void Scheduler::runDue()
{
    m_lock->lock();
    uint32_t const time = now();
    while (m_pending->count() != 0 && !later(dueOf(m_pending->get(0)), time)) {
        m_due->ins(m_due->count(), m_pending->get(0));
        m_pending->del(0);
    }
    for (uint32_t i = 0; i < m_due->count(); ++i) {
        Ref<WinTimer> timer = m_due->get(i);
        if (timer->isRunning() && timer->isRepeating())
            reschedule(timer);
    }
    if (m_pending->count() == 0) {
        m_nextWait = unlimited;
    } else {
        uint32_t const first = dueOf(m_pending->get(0));
        m_nextWait = later(first, time) ? first - time : 0;
    }
    m_lock->unlock();

    // Handlers may start, stop or re-period any timer, so the lock is not held here.
    while (m_due->count() != 0) {
        Ref<WinTimer> timer = m_due->get(0);
        m_due->del(0);
        Ref<Event> event(new WinTimerEv(timer));
        timer->onTimer()->fire(event);
    }
    m_idle = true;
    m_done->signal();
}

void Scheduler::waitForBatch()
{
    uint32_t const wait = nextWait();
    if (wait == unlimited)
        m_wake->wait();
    else
        m_wake->wait(wait);
    m_idle = false;
}

void Scheduler::waitUntilRun()
{
    m_done->wait();
}

void Scheduler::startThread()
{
    if (m_thread)
        return;
    m_thread = Thd::create(Ref<Exec>(new SchedulerThread(this)), 8, 16000, String::create("guibase.scheduler"));
    if (m_thread)
        m_thread->start();
}
