#pragma once

#include "app/faces/ProgressTick.h"
#include "gui/base/EventHdlr.h"
#include "gui/base/WinTimer.h"
#include "runtime/Object.h"

#include <cstdint>

// A toolkit timer turned into a periodic call of ProgressTick::tick; the
// controller's once-a-second copy supervision runs on one of 1000 ms.
class RefreshTimer : public Object, public EventHdlr {
public:
    // Not started. The target is held for the timer's life.
    RefreshTimer(uint32_t periodMs, Ref<ProgressTick> target);
    ~RefreshTimer() override;
    virtual void start();
    virtual void stop();
    void event(Ref<EventNode> const& node, Ref<Event> const& event) override;

private:
    Ref<WinTimer> m_timer;
    Ref<ProgressTick> m_target;
};
