#pragma once

#include "copyengine/CopyengineApi.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

#include <cstdint>

// A write-back window of 64 KiB over a device, for byte-sized transfers within
// blocks (directory entries, file pieces). The bytes from the window's start up
// to `filled` hold the device's blocks (or what was written over them); the bytes
// up to `dirty` must go back. Sequential whole-block writes need no reads; a
// partial write first loads the window, so that only whole, known blocks go out.
class COPYENGINE_API BlockCache : public Object {
public:
    static constexpr uint32_t windowBytes = 65536;
    static constexpr uint32_t empty = 0xFFFFFFFF;

    // Empty Ref when the device's blocks do not fit the window or no memory can be had.
    static Ref<BlockCache> create(Ref<BlockDev> device);

    ~BlockCache() override;

    // Bytes moved, from byte offset `offset` of block `block` on; a transfer stops
    // at the first block it cannot read or make room for.
    uint32_t read(uint32_t block, uint32_t offset, void* destination, uint32_t length);
    uint32_t write(uint32_t block, uint32_t offset, void const* source, uint32_t length);
    // Writes the dirty blocks; true when nothing is left dirty.
    bool writeBack();

private:
    BlockCache(Ref<BlockDev> const& device, uint8_t* buffer, uint32_t blockSize);
    bool moveTo(uint32_t block);
    // Loads the window from `filled` on, at least up to block index `neededEnd`.
    bool refill(uint32_t neededEnd);
    // Places the window over the block; false when it cannot be.
    bool reach(uint32_t block);

    Ref<BlockDev> m_device;
    uint8_t* m_buffer;
    uint32_t m_blockSize;
    uint32_t m_windowBlocks;
    uint32_t m_windowFirst = empty;
    uint32_t m_filled = 0;
    uint32_t m_dirty = 0;
};
