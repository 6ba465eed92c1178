#pragma once

#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// Where each target gets a range of source blocks: rows of one delta per target,
// each row held once. Row 0 is all zeros. A range of a copy plan names its row,
// so ranges of the same row may be joined without losing where blocks go.
class TargetDeltas {
public:
    static constexpr uint32_t noRow = 0xFFFFFFFFu;

    TargetDeltas();
    ~TargetDeltas();
    TargetDeltas(TargetDeltas const&) = delete;
    TargetDeltas& operator=(TargetDeltas const&) = delete;

    // Drops every row and makes row 0 for that many targets.
    void reset(uint32_t targetCount);
    // The row holding these deltas (targetCount of them), added when new; noRow
    // when memory is short.
    uint32_t intern(uint32_t const* deltas);
    // 0 for a row or target that does not exist.
    uint32_t delta(uint32_t row, uint32_t target) const;
    uint32_t rows() const;

private:
    uint32_t m_width = 0;
    Ref<TList<uint32_t>> m_deltas;
};
