#pragma once

#include "copyengine/CopyengineApi.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// A block device that passes every operation to an inner device but refuses the
// two writes (answering 0 blocks) unless it was made writable, so that code which
// only looks at a volume cannot change it.
class COPYENGINE_API GuardedBlockDev : public BlockDev {
public:
    static Ref<GuardedBlockDev> create(Ref<BlockDev> inner, bool writable);

    ~GuardedBlockDev() override;

    uint32_t blockSize() override;
    uint32_t blockCount() override;
    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    void attach(Ref<PMem> const& memory) override;
    Ref<String> description0() override;
    Ref<String> description1() override;
    Ref<String> description2() override;
    Ref<String> description3() override;
    Ref<String> description4() override;
    Ref<String> description5() override;
    Ref<String> description6() override;
    Ref<String> description7() override;
    uint32_t flagMask() override;
    uint32_t flags() override;
    void setFlags(uint32_t flags) override;
    uint32_t cacheSize() override;
    uint32_t spare() override;

private:
    GuardedBlockDev(Ref<BlockDev> const& inner, bool writable);

    Ref<BlockDev> m_inner;
    bool m_writable;
};
