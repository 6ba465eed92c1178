#include "gui/base/WinTimer.h"

#include "gui/base/Scheduler.h"
#include "gui/base/WinTimerImpl.h"

WinTimer::~WinTimer() = default;

Ref<WinTimer> WinTimer::create(uint32_t periodMs)
{
    return create(periodMs, true);
}

Ref<WinTimer> WinTimer::create(uint32_t periodMs, bool repeat)
{
    Ref<EventNode> onTimer = EventNode::create();
    if (!onTimer)
        return Ref<WinTimer>();
    return Ref<WinTimer>(new WinTimerImpl(periodMs, repeat, onTimer));
}

WinTimerImpl::WinTimerImpl(uint32_t period, bool repeat, Ref<EventNode> onTimer)
    : m_period(period)
    , m_repeat(repeat)
    , m_onTimer(onTimer)
{
}

WinTimerImpl::~WinTimerImpl() = default;

void WinTimerImpl::setPeriod(uint32_t ms)
{
    if (!m_running) {
        m_period = ms;
        return;
    }
    stop();
    m_period = ms;
    start();
}

uint32_t WinTimerImpl::period()
{
    return m_period;
}

void WinTimerImpl::start()
{
    if (m_running)
        return;
    Scheduler* scheduler = Scheduler::get();
    if (!scheduler)
        return;
    scheduler->add(Ref<WinTimer>(this));
    m_running = true;
}

void WinTimerImpl::stop()
{
    if (!m_running)
        return;
    Scheduler* scheduler = Scheduler::get();
    if (scheduler)
        scheduler->remove(Ref<WinTimer>(this));
    m_running = false;
}

bool WinTimerImpl::isRunning()
{
    return m_running;
}
bool WinTimerImpl::isRepeating()
{
    return m_repeat;
}
Ref<EventNode> WinTimerImpl::onTimer()
{
    return m_onTimer;
}
Ref<WinTimerImpl> WinTimerImpl::impl()
{
    return Ref<WinTimerImpl>(this);
}
uint32_t WinTimerImpl::due()
{
    return m_due;
}
void WinTimerImpl::setDue(uint32_t due)
{
    m_due = due;
}
