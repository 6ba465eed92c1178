#pragma once

#include "runtime/Mon.h"
#include "runtime/Ref.h"

#include <cstdint>

// Collects the blocks that a copy could not read (and wrote as zeros) into runs
// and writes one line per run to the standard output, the program's log. The
// lanes of a copy pass add to one collection at once.
class UnreadableBlocks {
public:
    UnreadableBlocks();

    // Joins the pending run when it follows it; otherwise writes the pending run first.
    void add(uint32_t first, uint32_t count);
    void flush();

    uint32_t total() const;

private:
    void flushLocked();

    Ref<Mon> m_lock;
    uint32_t m_first = 0;
    uint32_t m_count = 0;
    uint32_t m_total = 0;
};
