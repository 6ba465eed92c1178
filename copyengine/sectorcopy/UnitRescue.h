#pragma once

#include "copyengine/sectorcopy/TransferArea.h"
#include "platform/blockdev/BlockDev.h"

#include <atomic>
#include <cstdint>

class UnreadableBlocks;

// What stops a sector copy's passes and their helpers at once: a cancel, or a
// drive that has gone for good (it reports BlockDevFlags::gone after a transfer
// came back short). The first drive found gone is kept, to be named.
class CopyStop {
public:
    bool requested() const { return m_now.load(std::memory_order_relaxed); }
    void request() { m_now.store(true); }
    // After a short transfer: true, and the copy stopping, when the device is gone.
    bool checkGone(BlockDev& device);
    BlockDev* lostDrive() const { return m_lost.load(); }

private:
    std::atomic<bool> m_now { false };
    std::atomic<BlockDev*> m_lost { nullptr };
};

// Raises a counter that several threads move forward to value; never lowers it.
inline void raiseTo(std::atomic<uint32_t>& counter, uint32_t value)
{
    uint32_t seen = counter.load(std::memory_order_relaxed);
    while (seen < value && !counter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {}
}

// Where the narrowing procedure stands inside a unit: the piece size, the
// position of the next piece, the complete pieces in a row and the blocks that
// failed alone.
struct RescueStep {
    uint32_t step;
    uint32_t position;
    uint32_t good;
    uint32_t errors;
};

// One move of the narrowing procedure after a piece of `step` blocks at
// `position` came back complete or short. A short piece is tried again smaller
// (down to single blocks); a single block that fails is counted and skipped;
// after three complete pieces in a row the step grows again.
void advanceRescueStep(RescueStep& state, bool complete);

// The procedure for a unit whose first transfer came back short, shared by the
// sector copy's reading worker, its writer and its target reader: plain repeats
// of the whole unit, then the narrowing steps. Blocks that could not be read are
// zeroed in the buffer, so they are never written with older data.
class UnitRescue {
public:
    static constexpr uint32_t noRetries = 0xFFFFFFFFu;
    static constexpr uint32_t maxPlainRepeats = 5;

    // unreadable, when given, collects the read blocks that were zeroed. A stop
    // ends the narrowing; a piece that fails on a device that is gone stops the copy.
    UnitRescue(BlockDev* device, bool toDevice, TransferArea const* area, uint32_t retries, CopyStop* stop,
               UnreadableBlocks* unreadable);

    // Transfers [start, start + count) to or from (buffer, block) again; answers the
    // blocks transferred. Blocks that failed alone are added to errors. map, when
    // given, gets 1 for each block of the unit transferred completely; progress,
    // when given, follows the pieces.
    uint32_t run(uint32_t start, uint32_t count, uint32_t buffer, uint32_t block, bool plainRepeats, uint8_t* map,
                 std::atomic<uint32_t>& errors, std::atomic<uint32_t>* progress);

    // The rescue of a unit marked bad: the narrowing steps whatever the retries, so
    // only the blocks that fail alone are lost; each of them is read again up to
    // min(retries, maxPlainRepeats) times (noRetries: not again). Answers and
    // reports as run.
    uint32_t rescue(uint32_t start, uint32_t count, uint32_t buffer, uint32_t block, uint8_t* map,
                    std::atomic<uint32_t>& errors, std::atomic<uint32_t>* progress);

    void setRetries(uint32_t retries) { m_retries = retries; }

    // Milliseconds spent in this procedure so far.
    uint32_t retryTime() const { return m_retryTime.load(std::memory_order_relaxed); }

private:
    uint32_t repeats() const { return m_retries < maxPlainRepeats ? m_retries : maxPlainRepeats; }
    // The narrowing steps over the unit; a block failing alone is tried blockRepeats
    // more times before it counts.
    uint32_t narrow(uint32_t start, uint32_t count, uint32_t buffer, uint32_t block, uint32_t blockRepeats,
                    uint8_t* map, std::atomic<uint32_t>& errors, std::atomic<uint32_t>* progress);
    uint32_t transfer(uint32_t start, uint32_t count, uint32_t buffer, uint32_t block);
    void markFailed(uint32_t start, uint32_t count, uint32_t buffer, uint32_t block, bool unreadable);

    BlockDev* m_device;
    bool m_toDevice;
    TransferArea const* m_area;
    uint32_t m_retries;
    CopyStop* m_stop;
    UnreadableBlocks* m_unreadable;
    std::atomic<uint32_t> m_retryTime { 0 };
};
