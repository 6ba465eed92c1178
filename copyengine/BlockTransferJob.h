#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/PoolJob.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

class BlockShift;

// Moves a range of blocks between a device and the memory attached to it, each
// block optionally moved on the device by a shift map. The transfer stops at the
// device's end or at the first transfer that moves nothing.
class COPYENGINE_API BlockTransferJob : public PoolJob {
public:
    // Empty when memory is short.
    static Ref<BlockTransferJob> create(Ref<BlockDev> device);

    ~BlockTransferJob() override;

    // Block `start` (before the shift) lies at byteOffset of the attached memory.
    void setWrite(uint32_t start, uint32_t count, uint32_t byteOffset, Ref<BlockShift> shift);
    void setRead(uint32_t start, uint32_t count, uint32_t byteOffset, Ref<BlockShift> shift);

    uint32_t blocksAsked() const { return m_count; }
    uint32_t blocksDone() const { return m_done; }

protected:
    void work() override;

private:
    explicit BlockTransferJob(Ref<BlockDev> const& device);
    void set(uint32_t start, uint32_t count, uint32_t byteOffset, Ref<BlockShift> const& shift, bool write);

    Ref<BlockDev> m_device;
    Ref<BlockShift> m_shift;
    uint32_t m_start = 0;
    uint32_t m_count = 0;
    uint32_t m_byteOffset = 0;
    uint32_t m_done = 0;
    bool m_write = false;
};
