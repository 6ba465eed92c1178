#include "hardware/qemu/InterruptLines.h"

#include <chrono>

namespace HostKernel {

void InterruptLines::set(uint32_t line, bool asserted, uint32_t source)
{
    if (line >= count || source >= sourceLimit)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_level[line] = asserted ? m_level[line] | 1u << source : m_level[line] & ~(1u << source);
    m_pending[line] = m_pending[line] || asserted;
    m_changed.notify_all();
}

bool InterruptLines::wait(uint32_t line, uint32_t timeoutMs)
{
    if (line >= count)
        return false;
    std::unique_lock<std::mutex> hold(m_lock);
    uint32_t const cancelled = m_cancelled[line];
    m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        return m_closed || m_level[line] != 0 || m_pending[line] || m_cancelled[line] != cancelled;
    });
    if (m_closed || m_cancelled[line] != cancelled)
        return false;
    bool const seen = m_level[line] != 0 || m_pending[line];
    m_pending[line] = false;
    return seen;
}

void InterruptLines::cancel(uint32_t line)
{
    if (line >= count)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_cancelled[line];
    m_changed.notify_all();
}

void InterruptLines::close()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_closed = true;
    m_changed.notify_all();
}

}
