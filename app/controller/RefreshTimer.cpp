#include "app/controller/RefreshTimer.h"

#include "gui/base/EventNode.h"

RefreshTimer::RefreshTimer(uint32_t periodMs, Ref<ProgressTick> target)
    : m_timer(WinTimer::create(periodMs))
    , m_target(target)
{
    lockRef();
    if (m_timer)
        m_timer->onTimer()->ins(Ref<EventHdlr>(this));
    unlockRef();
}

RefreshTimer::~RefreshTimer()
{
    if (m_timer)
        m_timer->stop();
}

void RefreshTimer::start()
{
    if (m_timer)
        m_timer->start();
}

void RefreshTimer::stop()
{
    if (m_timer)
        m_timer->stop();
}

void RefreshTimer::event(Ref<EventNode> const&, Ref<Event> const&)
{
    if (m_target)
        m_target->tick();
}
