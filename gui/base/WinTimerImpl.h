#pragma once

#include "gui/base/WinTimer.h"
#include "runtime/Object.h"

// The timer as the scheduler sees it.
class WinTimerImpl : public Object, public WinTimer {
public:
    WinTimerImpl(uint32_t period, bool repeat, Ref<EventNode> onTimer);
    ~WinTimerImpl() override;

    void setPeriod(uint32_t ms) override;
    uint32_t period() override;
    void start() override;
    void stop() override;
    bool isRunning() override;
    bool isRepeating() override;
    Ref<EventNode> onTimer() override;
    Ref<WinTimerImpl> impl() override;

    // Milliseconds on the system clock; 0 until first started.
    virtual uint32_t due();
    virtual void setDue(uint32_t due);

private:
    uint32_t m_due = 0;
    uint32_t m_period;
    bool m_running = false;
    bool m_repeat;
    Ref<EventNode> m_onTimer;
};
