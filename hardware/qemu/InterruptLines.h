#pragma once

// The machine's interrupt lines as waiters see them: a level per line, asserted
// while any of its sources drives it (QEMU's I/O APIC intercept is source 0, each
// model has one of its own), and a latch that keeps a raise until a wait has seen
// it. A wait ends when the line is asserted or was
// raised since, when the line is given back (cancel), when the lines are closed
// (their source is gone) or at its time limit.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace HostKernel {

class InterruptLines {
public:
    static constexpr uint32_t count = 24; // the I/O APIC's inputs
    static constexpr uint32_t sourceLimit = 32;
    static constexpr uint32_t qemuSource = 0;

    void set(uint32_t line, bool asserted, uint32_t source = qemuSource);
    bool wait(uint32_t line, uint32_t timeoutMs);
    void cancel(uint32_t line);
    // Every wait, now and later, ends at once with false.
    void close();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_closed = false;
    uint32_t m_level[count] = {}; // a bit per source driving the line
    bool m_pending[count] = {};
    uint32_t m_cancelled[count] = {};
};

}
