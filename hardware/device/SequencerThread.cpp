#include "hardware/device/SequencerThread.h"

#include <chrono>

namespace HostKernel {

SequencerThread::SequencerThread(std::function<void()> step)
    : m_step(std::move(step))
{
}

SequencerThread::~SequencerThread()
{
    stop();
}

void SequencerThread::start()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_thread.joinable())
        return;
    m_stopping = false;
    m_thread = std::thread([this] { loop(); });
}

void SequencerThread::stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
        m_changed.notify_all();
        ending = std::move(m_thread);
    }
    if (ending.joinable())
        ending.join();
}

void SequencerThread::wake()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_woken = true;
    m_changed.notify_all();
}

bool SequencerThread::running()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_thread.joinable() && !m_stopping;
}

void SequencerThread::loop()
{
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stopping) {
        m_changed.wait_for(hold, std::chrono::milliseconds(idleWakeMs), [this] { return m_woken || m_stopping; });
        if (m_stopping)
            break;
        m_woken = false;
        hold.unlock();
        m_step();
        hold.lock();
    }
}

}
