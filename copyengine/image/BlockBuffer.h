#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/DataBuffer.h"
#include "copyengine/image/BlockSink.h"
#include "runtime/Ref.h"

#include <cstdint>

// A block sink in memory: the memory is cut into consecutive blocks, each filled
// by one put together with its block number, and handed out again in the order
// they came. Blocks that came with consecutive numbers lie one after the other,
// so a run of them can be written at once.
class COPYENGINE_API BlockBuffer : public BlockSink {
public:
    // Memory of its own, capacityBytes / blockSize blocks. Empty Ref for a block
    // size of 0 or when memory is short.
    static Ref<BlockBuffer> create(uint32_t capacityBytes, uint32_t blockSize);
    // Over the caller's memory, which must outlive the buffer.
    static Ref<BlockBuffer> create(void* memory, uint32_t bytes, uint32_t blockSize);

    ~BlockBuffer() override;

    bool put(uint64_t block, Ref<InStrm> data) override;
    uint32_t blockSize() override;

    // Empties the buffer: fill and read positions back to the first block.
    void reset();
    // The next block: out is pointed at its memory (position 0, one block long).
    // False when every filled block has been handed out.
    bool next(Ref<DataBuffer> out, uint64_t* block);
    // The next blocks whose numbers follow one another (first, first + 1, ...),
    // all consumed at once. False when every filled block has been handed out.
    bool takeRun(uint8_t** data, uint64_t* first, uint32_t* count);
    // The same without consuming them.
    bool peekRun(uint8_t** data, uint64_t* first, uint32_t* count);

    uint32_t capacityBlocks() const { return m_entryCount; }
    uint32_t filledBlocks() const { return m_fill; }

private:
    BlockBuffer(uint8_t* memory, bool owned, uint32_t blockSize, uint32_t entryCount);
    static Ref<BlockBuffer> make(uint8_t* memory, bool owned, uint32_t bytes, uint32_t blockSize);
    uint8_t* entryMemory(uint32_t index) const { return m_memory + uint64_t(index) * m_blockSize; }

    uint8_t* m_memory;
    bool m_owned;
    uint32_t m_blockSize;
    uint32_t m_entryCount;
    uint64_t* m_blocks;
    uint32_t m_fill;
    uint32_t m_read;
};
