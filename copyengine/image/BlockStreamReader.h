#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/DataBuffer.h"
#include "copyengine/image/BlockGroupHeader.h"
#include "copyengine/image/BlockSink.h"
#include "runtime/OutStrm.h"
#include "runtime/Ref.h"

#include <cstdint>

// Parses the bytes of a block stream, pushed in pieces of any size, and delivers
// every block with its number (blockOffset + its number in the stream) to a sink.
// A damaged group header, or chunk counts that overfill a group, stop it for good:
// from then on every write takes nothing. Blocks delivered before stay delivered.
class COPYENGINE_API BlockStreamReader : public OutStrm {
public:
    // Empty Ref for an empty sink, a sink with block size 0, or short memory.
    static Ref<BlockStreamReader> create(uint64_t blockOffset, Ref<BlockSink> sink);

    ~BlockStreamReader() override;

    // The bytes taken: fewer than count when the sink refused a block (the rest
    // is to be given again later) or the end header was seen; 0 once stopped.
    uint32_t write(void const* source, uint32_t count) override;
    // The same over the unread bytes of a buffer that a file stream lends.
    uint32_t feed(Ref<DataBuffer> data);

    // Further blocks go to this sink; refused (false) when its block size differs.
    bool setSink(Ref<BlockSink> sink);

    bool endSeen() const { return m_state == stateEnd; }
    bool stopped() const { return m_stopped; }

private:
    enum : uint32_t { stateHeader = 0, stateCount = 1, stateData = 2, stateEnd = 3 };

    BlockStreamReader(uint64_t blockOffset, Ref<BlockSink> sink, uint32_t blockSize);
    uint32_t parse(DataBuffer& source, uint32_t length);

    Ref<BlockSink> m_sink;
    uint32_t m_state;
    uint32_t m_got; // header or count bytes so far
    uint64_t m_chunkDone; // bytes of the current chunk delivered
    uint32_t m_count;
    uint32_t m_groupBlocks; // blocks the counts of the current group announced
    uint8_t m_header[BlockGroupHeader::size];
    uint8_t m_countBytes[4];
    uint8_t* m_blockBuffer;
    uint32_t m_blockSize;
    uint32_t m_blockFill;
    uint64_t m_currentBlock;
    uint64_t m_blockOffset;
    bool m_stopped;
    Ref<DataBuffer> m_input;
};
