#pragma once

#include "copyengine/sectorcopy/SectorCopyTask.h"
#include "copyengine/sectorcopy/TransferArea.h"
#include "copyengine/sectorcopy/UnitRescue.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Exec.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"

#include <atomic>
#include <cstdint>

// A writer of a sector copy pass. On a thread of its own (plain) the worker hands
// a chunk over (setChunk, post, wait for the acknowledgement) and takeWritten
// answers the blocks of it written. A lane of the overlapped copy calls writeNow on
// its own thread instead.
class SectorWriter : public Exec {
public:
    // Empty when its semaphores cannot be had.
    static Ref<SectorWriter> create(Ref<BlockDev> target, Ref<Sem> ackSem, TransferArea const& area, CopyStop* stop);

    ~SectorWriter() override;

    void run() override;

    virtual void configure(std::atomic<uint32_t>* progress, SectorCopyMode mode, uint32_t retries, bool carefetch,
                           uint32_t unitBlocks, uint32_t bufferBytes, bool contiguous);
    virtual void stop();
    virtual void setChunk(uint32_t index, uint32_t start, uint32_t count);
    virtual uint32_t takeWritten();
    virtual void post();
    virtual uint32_t retryTime();
    // Writes a chunk from buffer index on the calling thread; answers the blocks written.
    uint32_t writeNow(uint32_t index, uint32_t start, uint32_t count);
    // Of the chunk written last, the blocks from its start written without a gap
    // (read with its count: after takeWritten, or on writeNow's thread).
    uint32_t lastPrefix() const { return m_lastPrefix; }

private:
    SectorWriter(Ref<BlockDev> const& target, Ref<Sem> const& ackSem, TransferArea const& area, CopyStop* stop);
    uint32_t writeChunk(uint32_t slot);
    void raiseProgress(uint32_t value);

    std::atomic<bool> m_stopped { false };
    Ref<Sem> m_workSem;
    Ref<Sem> m_ackSem;
    Ref<BlockDev> m_target;
    TransferArea m_area;
    std::atomic<uint32_t>* m_progress = nullptr;
    // Two chunk slots; setChunk fills them in turn.
    uint32_t m_buffer[2] = {};
    uint32_t m_start[2] = {};
    uint32_t m_count[2] = {};
    uint32_t m_current = 1;
    uint32_t m_lastWritten = 0;
    uint32_t m_lastPrefix = 0;
    SectorCopyMode m_mode = SectorCopyMode::plain;
    uint32_t m_unitBlocks = 1;
    bool m_carefetch = false;
    CopyStop* m_stop;
    UnitRescue m_rescue;
};
