#pragma once

// A model's own thread ("sequencer"): runs its step after each wake-up and at
// least every idleWakeMs, until it is stopped. Every wait is bounded, so a stop
// ends the thread within one step and one wait.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace HostKernel {

class SequencerThread {
public:
    static constexpr uint32_t idleWakeMs = 20;

    explicit SequencerThread(std::function<void()> step);
    ~SequencerThread();

    // Starts the thread; nothing when it runs.
    void start();
    // Ends the thread and waits for it; the step does not run after this returns.
    // Not called from the step itself.
    void stop();
    // Lets the step run soon (again, when it is running now).
    void wake();
    bool running();

private:
    void loop();

    std::function<void()> m_step;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_woken = false;
    bool m_stopping = false;
    std::thread m_thread;
};

}
