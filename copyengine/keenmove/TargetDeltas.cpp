#include "copyengine/keenmove/TargetDeltas.h"

TargetDeltas::TargetDeltas() = default;

TargetDeltas::~TargetDeltas() = default;

void TargetDeltas::reset(uint32_t targetCount)
{
    m_width = targetCount;
    m_deltas = TList<uint32_t>::create();
    for (uint32_t t = 0; m_deltas && t < targetCount; ++t) {
        if (!m_deltas->ins(t, 0))
            m_deltas.release();
    }
}

uint32_t TargetDeltas::rows() const
{
    return m_deltas && m_width ? m_deltas->count() / m_width : 0;
}

uint32_t TargetDeltas::intern(uint32_t const* deltas)
{
    uint32_t const count = rows();
    if (count == 0)
        return noRow;
    for (uint32_t row = 0; row < count; ++row) {
        uint32_t t = 0;
        while (t < m_width && m_deltas->get(row * m_width + t) == deltas[t])
            ++t;
        if (t == m_width)
            return row;
    }
    for (uint32_t t = 0; t < m_width; ++t) {
        if (!m_deltas->ins(m_deltas->count(), deltas[t])) {
            // Keep whole rows only.
            while (m_deltas->count() > count * m_width)
                m_deltas->del(m_deltas->count() - 1);
            return noRow;
        }
    }
    return count;
}

uint32_t TargetDeltas::delta(uint32_t row, uint32_t target) const
{
    if (target >= m_width || row >= rows())
        return 0;
    return m_deltas->get(row * m_width + target);
}
