#pragma once

#include "platform/oswindows/WinGroup.h"
#include "runtime/Object.h"
#include "runtime/Sem.h"
#include "runtime/Thd.h"

class App;

// Connects the toolkit to the window manager: owns the process's window group.
class Messenger : public Object {
public:
    // The one messenger of the process, made on first use; null when the window
    // group cannot be had.
    static Messenger* get();
    ~Messenger() override;

    Ref<WinGroup> winGroup() { return m_group; }
    // The group of the one messenger; empty when it cannot be had.
    static Ref<WinGroup> sharedGroup();
    // False while a message waits for the main loop.
    bool isIdle() { return m_idle; }
    // Decodes the waiting message and delivers it to the frame that owns its window.
    void pump(App* app);
    // Starts the thread that waits for messages and wakes the main loop.
    void startThread();
    // The thread's side: wait for a message, hand it over, wait until it was handled.
    void serveOne();

private:
    Messenger(Ref<WinGroup> group, Ref<Sem> done);
    Ref<Thd> m_thread;
    Ref<Sem> m_done;
    bool m_idle = true;
    Ref<WinGroup> m_group;
};
