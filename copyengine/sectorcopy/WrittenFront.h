#pragma once

#include "runtime/Mon.h"
#include "runtime/Ref.h"

#include <cstdint>

// How far a copy pass has reached the target without a gap: the lanes finish
// their chunks out of order, so chunks written whole ahead of the front wait
// here, joined into runs, until the chunks before them are written too. A chunk
// written only in part (or never) is where the front stops for good: the block
// after the part written is the first one the target lacks.
class WrittenFront {
public:
    // Runs of chunks written whole ahead of the front at once: a gap is a chunk a
    // lane still holds, so one run per lane suffices however far the others run.
    static constexpr uint32_t pendingChunks = 8;

    WrittenFront();

    // A new pass from block 0.
    void reset();
    // The chunk [start, start + count) was written: its first `prefix` blocks
    // reached the target without a gap (prefix == count: all of them).
    void record(uint32_t start, uint32_t count, uint32_t prefix);
    // The first block the target lacks: every block below it was written.
    uint32_t end() const;

private:
    struct Chunk {
        uint32_t start;
        uint32_t count;
    };
    void holdAhead(uint32_t start, uint32_t count);
    void advance();

    Ref<Mon> m_lock;
    uint32_t m_end = 0;
    // The lowest chunk written in part, and its blocks written without a gap;
    // noChunk while none was.
    uint32_t m_partStart;
    uint32_t m_partPrefix = 0;
    Chunk m_ahead[pendingChunks] = {};
    uint32_t m_aheadCount = 0;
};
