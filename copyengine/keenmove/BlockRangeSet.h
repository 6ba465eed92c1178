#pragma once

#include "runtime/Ref.h"
#include "runtime/TList.h"

#include <cstdint>

// Source blocks first..last (inclusive); target t gets them at first + d .. last + d,
// d being the delta of target t in row `deltas` of the job's TargetDeltas.
struct BlockRange {
    uint32_t first;
    uint32_t last;
    uint32_t deltas;

    // Not for a range over all 2^32 blocks (the count does not fit).
    uint32_t blocks() const { return last - first + 1; }
};

// Block ranges ordered by first block, then by last. A range equal in both to one
// already held is not added again; overlapping ranges may stand side by side.
class BlockRangeSet {
public:
    BlockRangeSet();
    ~BlockRangeSet();
    BlockRangeSet(BlockRangeSet const&) = delete;
    BlockRangeSet& operator=(BlockRangeSet const&) = delete;

    // False when memory is short (the set is then unchanged) or first > last.
    bool insert(BlockRange const& range);
    void clear();
    uint32_t count() const;
    BlockRange get(uint32_t index) const;
    // The sum of last - first + 1 over the ranges.
    uint64_t totalBlocks() const;

private:
    Ref<TList<BlockRange>> m_ranges;
};
