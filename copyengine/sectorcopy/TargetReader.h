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

// The target side of an overlapped verify pass: reads chunk k of the target into
// buffer 2 + k mod 2 while the worker reads chunk k + 1 of the source. Each read
// map holds one byte per block of a chunk, 1 when that block was read. The hand-
// over is the overlapped writer's: takeReadMap answers the map of the chunk read
// before and lets the reader go on with the chunk just handed over.
class TargetReader : public Exec {
public:
    // Empty when its semaphores or maps cannot be had.
    static Ref<TargetReader> create(Ref<BlockDev> target, Ref<Sem> ackSem, TransferArea const& area, CopyStop* stop);

    ~TargetReader() override;

    void run() override;

    virtual void configure(std::atomic<uint32_t>* progress, SectorCopyMode mode, uint32_t retries, uint32_t unitBlocks,
                           uint32_t bufferBytes, bool contiguous);
    virtual void stop();
    virtual void setChunk(uint32_t index, uint32_t start, uint32_t count);
    virtual uint8_t const* takeReadMap();
    virtual void post();
    virtual uint32_t retryTime();

private:
    TargetReader(Ref<BlockDev> const& target, Ref<Sem> const& ackSem, TransferArea const& area, CopyStop* stop);
    void readChunk(uint32_t index);

    std::atomic<bool> m_stopped { false };
    Ref<Sem> m_workSem;
    Ref<Sem> m_releaseSem;
    Ref<Sem> m_ackSem;
    Ref<BlockDev> m_target;
    TransferArea m_area;
    uint8_t* m_currentMap = nullptr;
    uint8_t* m_previousMap = nullptr;
    uint32_t m_mapBytes = 0;
    std::atomic<uint32_t>* m_progress = nullptr;
    uint32_t m_start[2] = {};
    uint32_t m_count[2] = {};
    uint32_t m_current = 0;
    uint32_t m_unitBlocks = 1;
    CopyStop* m_stop;
    UnitRescue m_rescue;
};
