#pragma once

#include "gui/base/App.h"
#include "gui/base/Messenger.h"
#include "gui/base/Scheduler.h"
#include "runtime/Exec.h"
#include "runtime/Mon.h"
#include "runtime/Sem.h"
#include "runtime/TList.h"
#include "runtime/Thd.h"
#include "runtime/WeakRef.h"

// The application object and its main loop.
class GUIBASE_API AppImpl : public Exec, public App {
public:
    // Made once, stored as the singleton; empty when memory is short.
    static Ref<AppImpl> create();
    // Makes and starts the process's application. A process without its window
    // group cannot show anything: false, after a line on the debug output that
    // says why, and the caller stops the process.
    static bool launch();
    ~AppImpl() override;

    void lock() override;
    void unlock() override;
    void exitOnClose(bool on) override { m_exitOnClose = on; }
    Ref<Frame> getFrame(uint32_t winId) override;
    void wakeUp() override;

    // The list does not hold its frames: a frame leaves it when its last holder lets go.
    void addFrame(Ref<Frame> const& frame);
    // The frames alive now.
    uint32_t frameCount();
    // Makes the scheduler and the messenger and starts the main loop thread.
    // False when the window group cannot be had.
    bool start();
    void waitForWork();
    bool repaintExposed();
    // Everything pending is drawn: frames that held their input for it take input again.
    void markDrawn();
    bool runPhase(uint32_t kind);
    // One pass of the main loop; the lock is held.
    void pass();
    Ref<WinGroup> winGroup();
    bool clampFrameSizes();

    // Exec: the main loop thread.
    void run() override;

private:
    // The frame at that place of the list; empty once it has gone.
    Ref<Frame> frameAt(uint32_t index) const { return m_frames->get(index).lock(); }
    void dropGoneFrames();

    AppImpl(Ref<Mon> lock, Ref<TList<WeakRef<Frame>>> frames, Ref<Sem> wake);

    Ref<Mon> m_lock;
    Ref<TList<WeakRef<Frame>>> m_frames;
    Ref<Thd> m_thread;
    bool m_exitOnClose = true;
    Ref<Sem> m_wake;
    Scheduler* m_scheduler = nullptr;
    Messenger* m_messenger = nullptr;
};
