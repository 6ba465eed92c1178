#pragma once

// A SCSI chip model with a plan of bus faults, for tests: each planned fault
// strikes the next command block the program runs, and a periodic plan makes
// every n-th block meet one. Model is a chip model with the protected hooks
// injectionFor and injectNow (the U160 and U320 models).

#include "hardware/scsi/BusFaults.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace HostKernel {

template <class Model> class FaultPlanModel : public Model {
public:
    using Model::injectNow;
    using Model::Model;

    void plan(BusInjection injection)
    {
        std::lock_guard<std::mutex> hold(m_planLock);
        m_plan.push_back(injection);
    }
    // From now on every n-th command block meets the fault (0: none does).
    void planEvery(uint32_t n, BusInjection injection)
    {
        std::lock_guard<std::mutex> hold(m_planLock);
        m_every = n;
        m_periodic = injection;
        m_count = 0;
    }
    // Planned faults that have not struck yet.
    size_t planned()
    {
        std::lock_guard<std::mutex> hold(m_planLock);
        return m_plan.size();
    }

protected:
    BusInjection injectionFor(uint32_t, typename Model::BlockIndex, uint8_t) override
    {
        std::lock_guard<std::mutex> hold(m_planLock);
        if (m_every && ++m_count % m_every == 0)
            return m_periodic;
        if (m_plan.empty())
            return {};
        BusInjection const next = m_plan.front();
        m_plan.pop_front();
        return next;
    }

private:
    std::mutex m_planLock;
    std::deque<BusInjection> m_plan;
    uint32_t m_every = 0;
    uint32_t m_count = 0;
    BusInjection m_periodic;
};

}
