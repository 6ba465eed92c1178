#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/PMemWindow.h"
#include "platform/blockdev/ForwardingBlockDev.h"
#include "runtime/Ref.h"

#include <cstdint>

// A block device in front of another that turns small transfers into runs: a
// read miss reads a whole buffer ahead, and consecutive written blocks gather in
// the buffer and go to the inner device as one run. The buffer is a window of
// transfer memory that the inner device has attached. A run that cannot be
// written back stays dirty: the transfer that needed the buffer answers short
// and a later write back tries again. Texts, flags and numbers are the inner
// device's. One thread at a time.
class COPYENGINE_API CachedBlockDev : public ForwardingBlockDev<CachedBlockDev> {
public:
    // Empty when the window cannot hold one block of the inner device.
    static Ref<CachedBlockDev> create(Ref<BlockDev> inner, bool writable, Ref<PMemWindow> window);

    ~CachedBlockDev() override;

    uint32_t readShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t read(uint32_t start, uint32_t count, void* buffer) override;
    uint32_t writeShared(uint32_t start, uint32_t count, uint32_t byteOffset) override;
    uint32_t write(uint32_t start, uint32_t count, void const* buffer) override;
    // Keeps the memory for the shared transfers; the inner device keeps the window's.
    void attach(Ref<PMem> const& memory) override;
    // The inner device's block count once more (a slot callers of the table expect).
    virtual uint32_t innerBlockCount();

    // Puts the buffered writes on the inner device; false when they stay dirty.
    bool writeBack();
    // Writes back and detaches the memory from the inner device, as destruction
    // does, for an owner whose last reference may go later on another thread:
    // the inner device may have someone else's memory attached by then. The device
    // transfers nothing to the inner one afterwards. False when writes stay dirty.
    bool close();

private:
    friend class ForwardingBlockDev<CachedBlockDev>;

    CachedBlockDev(Ref<BlockDev> const& inner, bool writable, Ref<PMemWindow> const& window, uint32_t blockSize);
    // Fills the buffer from block b on; false when nothing could be read.
    bool refill(uint32_t block);
    BlockDev* innerDevice();

    Ref<BlockDev> m_inner;
    bool m_writable;
    Ref<PMem> m_attached;
    Ref<PMemWindow> m_window;
    uint32_t m_blockSize;
    uint32_t m_bufferBlocks;
    uint32_t m_cachedStart = 0;
    uint32_t m_cachedCount = 0;
    bool m_dirty = false;
    bool m_closed = false;
};
