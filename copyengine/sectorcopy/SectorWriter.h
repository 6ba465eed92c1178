#pragma once

#include "copyengine/sectorcopy/TransferArea.h"
#include "copyengine/sectorcopy/UnitRescue.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Exec.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"

#include <atomic>
#include <cstdint>

// A writer thread of a sector copy pass. The writer acknowledges each chunk once
// it is written. In mode 0 the worker hands a chunk over (setChunk, post, wait for
// the acknowledgement) and takeWritten answers the blocks of it written. In mode 1
// the writer writes while the worker reads on: passOn waits until this writer's
// chunk before is written (its buffer is the worker's again), hands the next one
// over and answers the count of the one before (the full count of the first).
class SectorWriter : public Exec {
public:
    // Empty when its semaphores cannot be had.
    static Ref<SectorWriter> create(Ref<BlockDev> target, Ref<Sem> ackSem, TransferArea const& area, CopyStop* stop);

    ~SectorWriter() override;

    void run() override;

    virtual void configure(std::atomic<uint32_t>* progress, uint32_t mode, uint32_t retries, bool carefetch,
                           uint32_t unitBlocks, uint32_t bufferBytes, bool contiguous);
    virtual void stop();
    virtual void setChunk(uint32_t index, uint32_t start, uint32_t count);
    virtual uint32_t takeWritten();
    virtual uint32_t passOn(uint32_t index, uint32_t start, uint32_t count);
    virtual void post();
    virtual uint32_t retryTime();
    // The buffer this writer is writing from, or noBuffer.
    uint32_t busyBuffer() const { return m_busyBuffer.load(); }

    static constexpr uint32_t noBuffer = 0xFFFFFFFFu;

private:
    SectorWriter(Ref<BlockDev> const& target, Ref<Sem> const& ackSem, TransferArea const& area, CopyStop* stop);
    uint32_t writeChunk(uint32_t slot);
    void raiseProgress(uint32_t value);

    std::atomic<bool> m_stopped { false };
    bool m_first = true;
    Ref<Sem> m_workSem;
    Ref<Sem> m_ackSem;
    Ref<BlockDev> m_target;
    TransferArea m_area;
    std::atomic<uint32_t>* m_progress = nullptr;
    // Two chunk slots: the worker fills one while the writer may still write from
    // the other (mode 1).
    uint32_t m_buffer[2] = {};
    uint32_t m_start[2] = {};
    uint32_t m_count[2] = {};
    uint32_t m_current = 1;
    std::atomic<uint32_t> m_busyBuffer { noBuffer };
    uint32_t m_lastWritten = 0;
    uint32_t m_mode = 0;
    uint32_t m_unitBlocks = 1;
    bool m_carefetch = false;
    CopyStop* m_stop;
    UnitRescue m_rescue;
};
