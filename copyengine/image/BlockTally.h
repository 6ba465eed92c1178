#pragma once

#include "copyengine/BadRangeList.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/image/BlockSink.h"
#include "runtime/InStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

// Counts the blocks of one stream as they are decoded. A block that comes again
// (a deferred-error image stores a retried block a second time, after the copy
// pass's blocks) counts once; its copies are recorded as repeated.
class COPYENGINE_API BlockTally {
public:
    // Whether a block of this number came before.
    bool seen(uint64_t block) const { return m_any && block <= m_highest; }
    // A run of consecutive blocks as decoded. False when memory is short.
    bool add(uint64_t first, uint32_t count);
    uint64_t distinct() const { return m_distinct; }
    // The highest block that came; 0 when none did.
    uint64_t highest() const { return m_highest; }
    BadRangeList const& repeated() const { return m_repeated; }

private:
    bool m_any = false;
    uint64_t m_highest = 0;
    uint64_t m_distinct = 0;
    BadRangeList m_repeated;
};

// Takes every block of a stream and tallies its number; of one block number it
// keeps the bytes, the last copy of it that comes.
class COPYENGINE_API TallySink final : public BlockSink {
public:
    // into holds blockSize bytes; null keeps nothing.
    TallySink(uint32_t blockSize, uint64_t kept, uint8_t* into);

    bool put(uint64_t block, Ref<InStrm> data) override;
    uint32_t blockSize() override;

    BlockTally tally;
    bool outOfMemory = false;
    // The kept block came.
    bool haveKept = false;

private:
    uint32_t m_blockSize;
    uint64_t m_kept;
    uint8_t* m_into;
};
