#pragma once

#include "runtime/Mon.h"
#include "runtime/Ref.h"

#include <cstdint>

// Collects the blocks that a copy could not read (and wrote as zeros) into runs
// and writes one line per run to the standard output, the program's log. The
// lanes of a copy pass add to one collection at once, each in its own order: the
// runs stay pending, in block order, until the pass ends or room runs out, so
// that the parts of one run from different lanes join.
class UnreadableBlocks {
public:
    // Runs held back at once; past that the lowest run is written out.
    static constexpr uint32_t pendingRuns = 32;

    UnreadableBlocks();

    // Joins the blocks to the pending runs they touch, or holds them as a run of
    // their own.
    void add(uint32_t first, uint32_t count);
    // Writes every pending run, lowest first.
    void flush();

    uint32_t total() const;

private:
    struct Run {
        uint32_t first;
        uint32_t count;
    };
    void write(Run const& run);
    void removeAt(uint32_t index);

    Ref<Mon> m_lock;
    Run m_runs[pendingRuns] = {}; // in block order, apart
    uint32_t m_count = 0;
    uint32_t m_total = 0;
};
