#include "hardware/scsi/TargetSense.h"

#include <algorithm>
#include <cstring>

namespace HostKernel {

void TargetSense::forget(uint8_t target, uint8_t unit)
{
    m_kept.erase(std::remove_if(m_kept.begin(), m_kept.end(),
                                [&](Kept const& kept) { return kept.target == target && kept.unit == unit; }),
                 m_kept.end());
}

void TargetSense::forgetTarget(uint8_t target)
{
    m_kept.erase(std::remove_if(m_kept.begin(), m_kept.end(), [&](Kept const& kept) { return kept.target == target; }),
                 m_kept.end());
}

void TargetSense::keep(uint8_t target, uint8_t unit, uint8_t const* sense, uint32_t length)
{
    forget(target, unit);
    Kept kept = { target, unit, std::min(length, ScsiExecutor::senseBytes), {} };
    std::memcpy(kept.bytes, sense, kept.length);
    m_kept.push_back(kept);
}

ScsiAnswer TargetSense::requestSense(DmaWindow& dma, uint8_t target, uint8_t unit, uint8_t const* cdb,
                                     std::vector<ScsiSegment> const& list, bool& answered)
{
    ScsiAnswer answer;
    answered = false;
    auto const kept = std::find_if(m_kept.begin(), m_kept.end(),
                                   [&](Kept const& entry) { return entry.target == target && entry.unit == unit; });
    if (kept == m_kept.end())
        return answer;
    answered = true;
    uint32_t total = 0;
    for (ScsiSegment const& segment : list)
        total += segment.length;
    uint32_t left = std::min({ uint32_t(cdb[allocationByte]), kept->length, total });
    uint32_t from = 0;
    bool moved = true;
    for (ScsiSegment const& segment : list) {
        uint32_t const part = std::min(left, segment.length);
        if (part == 0)
            break;
        moved = moved && dma.write(segment.physical, kept->bytes + from, part);
        from += part;
        left -= part;
    }
    m_kept.erase(kept);
    if (!moved) {
        answer.outcome = ScsiOutcome::transportFailure;
        return answer;
    }
    answer.outcome = ScsiOutcome::status;
    answer.status = 0;
    answer.residual = total - from;
    return answer;
}

}
