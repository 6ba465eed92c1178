#pragma once

#include "gui/base/EventNode.h"
#include "gui/base/GuibaseApi.h"
#include "runtime/Ref.h"
#include "runtime/RefCount.h"

#include <cstdint>

class WinTimerImpl;

// A timer of the toolkit: fires a WinTimerEv on onTimer each time its period runs
// out. Handlers run on the application thread like every other event handler.
class GUIBASE_API WinTimer : public virtual RefCount {
public:
    // A repeating timer, not started.
    static Ref<WinTimer> create(uint32_t periodMs);
    static Ref<WinTimer> create(uint32_t periodMs, bool repeat);
    virtual ~WinTimer();

    // A running timer restarts, so its next expiry is one new period from now.
    virtual void setPeriod(uint32_t ms) = 0;
    virtual uint32_t period() = 0;
    // Nothing when already running. A one-shot timer stays running after it fired:
    // stop, then start re-arms it.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() = 0;
    virtual bool isRepeating() = 0;
    virtual Ref<EventNode> onTimer() = 0;
    virtual Ref<WinTimerImpl> impl() = 0;
};
