#pragma once

#include "disk/BlockDev.h"

#include <cstdint>

// A block device that presents blocks first to last of another device.
class BlockDevWindow : public virtual BlockDev {
public:
    // last is cut to the inner device's end; a first block beyond that end, or a
    // last block before the first, gives a window of 0 blocks.
    static Ref<BlockDev> create(Ref<BlockDev> inner, uint32_t first, uint32_t last);

    ~BlockDevWindow() override;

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
    BlockDevWindow() = default;
    // The inner block of a transfer, with the count cut at the window's end.
    bool clip(uint32_t start, uint32_t& count, uint32_t& innerStart) const;

    uint32_t m_first = 0;
    uint32_t m_last = 0;
    uint32_t m_count = 0;
    Ref<BlockDev> m_inner;
};
