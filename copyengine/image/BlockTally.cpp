/*
 * Tells new blocks from repeated ones while a stream is decoded, and can copy out the bytes of one
 * chosen block. The sink drains a block from its input, then adds its number to the tally. The
 * tally judges a number by the highest one so far, so blocks that come for the first time are
 * expected in ascending order.
 */
#include "copyengine/image/BlockTally.h"

bool BlockTally::add(uint64_t first, uint32_t count)
{
    if (count == 0)
        return true;
    uint64_t const last = first + count - 1;
    bool whole = true;
    if (seen(first)) {
        uint64_t const againLast = last < m_highest ? last : m_highest;
        // Targets hold 32-bit block numbers: nothing beyond is restored.
        if (againLast <= 0xFFFFFFFFu)
            whole = m_repeated.insert(uint32_t(first), uint32_t(againLast), 0);
        else if (first <= 0xFFFFFFFFu)
            whole = m_repeated.insert(uint32_t(first), 0xFFFFFFFFu, 0);
    }
    if (!m_any || last > m_highest) {
        // Just the part above the old highest is new: with highest 9, a run of 4 from 8 ends at
        // 11, adds 2 to the count, and 8 to 9 goes down as repeated.
        uint64_t const fresh = m_any && first <= m_highest ? last - m_highest : count;
        m_distinct += fresh;
        m_highest = last;
        m_any = true;
    }
    return whole;
}

TallySink::TallySink(uint32_t blockSize, uint64_t kept, uint8_t* into)
    : m_blockSize(blockSize)
    , m_kept(kept)
    , m_into(into)
{
}

bool TallySink::put(uint64_t block, Ref<InStrm> data)
{
    uint8_t scratch[512];
    bool const keep = block == m_kept && m_into;
    // Unwanted blocks are read through scratch as well, so that the input moves past them.
    for (uint32_t got = 0; got < m_blockSize;) {
        uint32_t const part = m_blockSize - got < sizeof scratch ? m_blockSize - got : uint32_t(sizeof scratch);
        uint32_t const n = data->read(keep ? m_into + got : scratch, part);
        if (n == 0 || n > part)
            return false;
        got += n;
    }
    if (keep)
        haveKept = true;
    // Running short of memory sets the flag but does not fail the put; the caller has to look at
    // outOfMemory.
    if (!tally.add(block, 1))
        outOfMemory = true;
    return true;
}

uint32_t TallySink::blockSize()
{
    return m_blockSize;
}
