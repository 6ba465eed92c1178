#pragma once

#include "copyengine/CopyengineApi.h"
#include "platform/blockdev/ForwardingBlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// A block device that passes every operation to an inner device but refuses the
// two writes (answering 0 blocks) unless it was made writable, so that code which
// only looks at a volume cannot change it.
class COPYENGINE_API GuardedBlockDev : public ForwardingBlockDev<GuardedBlockDev> {
public:
    static Ref<GuardedBlockDev> create(Ref<BlockDev> inner, bool writable);

    ~GuardedBlockDev() override;

    // 0 unless the device was made writable.
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;

private:
    friend class ForwardingBlockDev<GuardedBlockDev>;

    GuardedBlockDev(Ref<BlockDev> const& inner, bool writable);
    BlockDev* innerDevice();

    Ref<BlockDev> m_inner;
    bool m_writable;
};
