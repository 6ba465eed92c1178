#pragma once

#include "platform/blockdev/BlockDev.h"
#include "platform/blockdev/ForwardingBlockDev.h"

#include <cstdint>

// A block device that presents blocks first to last of another device; every
// operation but the block count goes on to that device.
class BlockDevWindow : public ForwardingBlockDev<BlockDevWindow, VirtualBlockDev> {
public:
    // last is cut to the inner device's end; a first block beyond that end, or a
    // last block before the first, gives a window of 0 blocks.
    static Ref<BlockDev> create(Ref<BlockDev> inner, uint32_t first, uint32_t last);

    ~BlockDevWindow() override;

    uint32_t blockCount() override;

private:
    friend class ForwardingBlockDev<BlockDevWindow, VirtualBlockDev>;

    BlockDevWindow() = default;
    BlockDev* innerDevice() { return m_inner.get(); }
    // The inner block of a transfer, with the count cut at the window's end.
    bool placeTransfer(uint32_t start, uint32_t& count, uint32_t& innerStart) const;

    uint32_t m_first = 0;
    uint32_t m_last = 0;
    uint32_t m_count = 0;
    Ref<BlockDev> m_inner;
};
