#pragma once

// One drain of a chip's completion queue. The entries already there when the
// drain begins were all posted before any slot could be handed on in it, so
// one of them naming a slot whose request an earlier entry ended is a repeated
// entry: the request that took the slot since has not finished. Entries that
// arrive during the drain are taken as they come.

#include <stdint.h>

namespace ChipLayer {

class RepeatedEntries {
public:
    explicit RepeatedEntries(uint32_t present)
        : m_early(present)
    {
    }

    // Called once per entry read, in order; true for a repeated entry.
    bool repeated(uint8_t slot)
    {
        if (m_early == 0)
            return false;
        --m_early;
        return m_ended[slot / wordBits] & bit(slot);
    }

    // The entry just read ended the request in `slot`.
    void ended(uint8_t slot) { m_ended[slot / wordBits] |= bit(slot); }

private:
    static constexpr uint32_t wordBits = 32;
    static constexpr uint32_t slotIndices = 256; // every value an entry can hold

    static uint32_t bit(uint8_t slot) { return uint32_t(1) << (slot % wordBits); }

    uint32_t m_early;
    uint32_t m_ended[slotIndices / wordBits] = {};
};

} // namespace ChipLayer
