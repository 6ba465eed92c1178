#pragma once

#include "copyengine/BadRangeList.h"
#include "copyengine/CopyengineApi.h"
#include "copyengine/MemBufferStream.h"
#include "copyengine/PMemWindow.h"
#include "copyengine/UsedExtents.h"
#include "platform/blockdev/BlockDev.h"
#include "runtime/InStrm.h"
#include "runtime/OutStrm.h"
#include "runtime/PMem.h"
#include "runtime/Ref.h"

#include <cstdint>

// Turns the used blocks of a source device into a block stream: groups of blocks
// behind group headers, each chunk of a group a u32 count and that many blocks,
// and an end header. The caller pulls the bytes as from any input stream.
//
// The source is read through a transfer buffer that the device has attached, as
// many blocks at once as the buffer holds. Read errors never stop the stream: a
// block that no read gave is written as zeros (and listed in zeroedRanges), and
// the blocks concerned are counted in unreadable; errorMode decides whether a
// short read is retried by halves or recorded in badRanges for a later pass.
class COPYENGINE_API BlockStreamWriter : public InStrm {
public:
    static constexpr uint32_t retryByHalves = 0;
    static constexpr uint32_t recordBadRanges = 1;

    // blockOffset is added to the extents' block numbers to give the source's.
    // The device has the buffer's memory attached; over a window, the device has
    // the window's inner block attached. Empty Ref when memory is short.
    static Ref<BlockStreamWriter> create(Ref<BlockDev> source, Ref<UsedExtents> extents, uint64_t blockOffset,
                                         Ref<PMem> buffer, uint32_t errorMode);
    static Ref<BlockStreamWriter> create(Ref<BlockDev> source, Ref<UsedExtents> extents, uint64_t blockOffset,
                                         Ref<PMemWindow> buffer, uint32_t errorMode);

    ~BlockStreamWriter() override;

    // The next bytes of the stream into destination, at most count; 0 once the
    // end header is out.
    uint32_t read(void* destination, uint32_t count) override;
    // At most budget bytes of the stream to out; the bytes written. A budget too
    // small for the next header (22 bytes, 26 with a chunk count) or count stops
    // the call early; 0 once the end header is out.
    uint32_t produce(Ref<OutStrm> out, uint32_t budget);

    // The stream ends without its end header: a later writer (the pass over the
    // blocks that could not be read) continues it and writes the end. isDone is
    // true once the last block is out.
    void holdEndHeader() { m_holdEnd = true; }

    uint64_t blocksWritten() const { return m_blocksWritten; }
    // The largest block number written (the extents' numbering), 0 when none.
    uint64_t highestBlock() const { return m_highestBlock; }
    uint32_t unreadable() const { return m_unreadable; }
    BadRangeList const& badRanges() const { return m_badRanges; }
    // The blocks written as zeros because they could not be read (the extents'
    // numbering). Recording bad ranges, only a refill's first block that could
    // not be read is written so; the others follow in later refills.
    BadRangeList const& zeroedRanges() const { return m_zeroed; }
    bool isDone() const { return m_done; }

private:
    BlockStreamWriter(Ref<BlockDev> source, Ref<UsedExtents> extents, uint64_t blockOffset, Ref<PMem> buffer,
                      uint32_t windowOffset, uint32_t errorMode);
    static Ref<BlockStreamWriter> make(Ref<BlockDev> source, Ref<UsedExtents> extents, uint64_t blockOffset,
                                       Ref<PMem> buffer, uint32_t windowOffset, uint32_t errorMode);

    uint32_t readBlocks(uint64_t start, uint32_t count, uint32_t byteOffset, bool retry, uint32_t blockSize);
    // Zeros the block's place in the buffer and lists it as zeroed.
    void zeroBlock(uint64_t block, uint32_t byteOffset, uint32_t blockSize);
    bool nextRun();
    bool haveRun() const { return m_runFirst != noBlock; }

    static constexpr uint64_t noBlock = ~uint64_t(0);

    uint32_t m_errorMode;
    Ref<BlockDev> m_source;
    Ref<UsedExtents> m_extents;
    BadRangeList m_badRanges;
    BadRangeList m_zeroed;
    uint64_t m_runFirst;
    uint64_t m_runLast;
    uint64_t m_current;
    uint32_t m_bytesInBlock;
    bool m_countOut; // a chunk count covering the current block is written
    uint32_t m_bufferBytes;
    uint8_t* m_bufferAddress;
    uint32_t m_windowOffset;
    uint64_t m_bufferStart;
    uint32_t m_bufferValid;
    bool m_done;
    bool m_holdEnd = false;
    uint64_t m_blocksWritten;
    uint32_t m_unreadable;
    uint64_t m_blockOffset;
    uint64_t m_highestBlock;
    Ref<PMem> m_buffer;
    Ref<MemBufferStream> m_output;
};
