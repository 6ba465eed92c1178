#pragma once

#include "gui/base/WinTimer.h"
#include "runtime/Mon.h"
#include "runtime/Object.h"
#include "runtime/Sem.h"
#include "runtime/TList.h"
#include "runtime/Thd.h"

#include <cstdint>

// Serves every timer of the process. Due timers are taken out, rescheduled and
// fired by the main loop (runDue), on the application thread. Time is the
// system's millisecond counter; all comparisons are modulo 2^32, so a counter
// that wraps does not stop or flood the timers.
class Scheduler : public Object {
public:
    // The one scheduler of the process, made on first use; null when memory is short.
    static Scheduler* get();
    ~Scheduler() override;

    static constexpr uint32_t unlimited = 0xFFFFFFFFu;

    virtual void add(Ref<WinTimer> const& timer);
    virtual void remove(Ref<WinTimer> const& timer);
    // False while a batch waits for the main loop.
    virtual bool isIdle();
    virtual void runDue();
    virtual void reschedule(Ref<WinTimer> const& timer);

    // Milliseconds until the earliest pending timer (0 when one is late), or
    // unlimited when none is pending.
    uint32_t nextWait();
    // The scheduler thread's side: sleep until the earliest timer is due (or a new
    // earliest one came), then mark a batch waiting for the main loop.
    void waitForBatch();
    // Blocks until the main loop has run the batch.
    void waitUntilRun();
    // Starts the "guibase.scheduler" thread (once).
    void startThread();

private:
    Scheduler(Ref<Mon> lock, Ref<Sem> wake, Ref<Sem> done, Ref<TList<Ref<WinTimer>>> pending,
              Ref<TList<Ref<WinTimer>>> due);
    // Sorted insertion behind every timer due at the same time; true when it went to the front.
    bool insert(Ref<WinTimer> const& timer);

    Ref<TList<Ref<WinTimer>>> m_pending;
    Ref<TList<Ref<WinTimer>>> m_due;
    Ref<Mon> m_lock;
    Ref<Sem> m_wake;
    Ref<Sem> m_done;
    Ref<Thd> m_thread;
    uint32_t m_nextWait = unlimited;
    bool m_idle = true;
};
