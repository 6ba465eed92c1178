#pragma once

#include "gui/base/Frame.h"
#include "gui/base/GuibaseApi.h"
#include "runtime/Ref.h"
#include "runtime/RefCount.h"

#include <cstdint>

// The application of a process that shows windows: its frames, the application
// lock and the main loop thread. Every event handler, layout, paint and timer
// handler runs on the main loop with the lock held; other threads take the lock
// before they touch components, frames or timers.
class GUIBASE_API App : public virtual RefCount {
public:
    // The singleton; empty before the library was initialised.
    static Ref<App> getApp();
    virtual ~App();

    // Recursive.
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // Stored only.
    virtual void exitOnClose(bool on) = 0;
    // The frame of this process with that window id; empty when none.
    virtual Ref<Frame> getFrame(uint32_t winId) = 0;
    // Wakes the main loop; several wake-ups before it runs make one pass.
    virtual void wakeUp() = 0;
};
