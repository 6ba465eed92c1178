/*
 * Decodes a block stream with a state machine that runs header, count, data and back, until the
 * end header. write and feed both go through parse, which keeps its progress in members, so a
 * header, count or block may be split between calls. Whole blocks go to the sink straight from the
 * caller's bytes; split ones are first gathered in a block buffer.
 */
#include "copyengine/image/BlockStreamReader.h"

#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

namespace {

uint32_t smaller(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

}

BlockStreamReader::BlockStreamReader(uint64_t blockOffset, Ref<BlockSink> sink, uint32_t blockSize)
    : m_sink(sink)
    , m_state(stateHeader)
    , m_got(0)
    , m_chunkDone(0)
    , m_count(0)
    , m_groupBlocks(0)
    , m_header {}
    , m_countBytes {}
    , m_blockBuffer(nullptr)
    , m_blockSize(blockSize)
    , m_blockFill(0)
    , m_currentBlock(0)
    , m_blockOffset(blockOffset)
    , m_stopped(false)
{
}

BlockStreamReader::~BlockStreamReader()
{
    Heap::free(m_blockBuffer);
}

Ref<BlockStreamReader> BlockStreamReader::create(uint64_t blockOffset, Ref<BlockSink> sink)
{
    if (!sink)
        return Ref<BlockStreamReader>();
    uint32_t blockSize = sink->blockSize();
    if (blockSize == 0)
        return Ref<BlockStreamReader>();
    Ref<BlockStreamReader> reader(new BlockStreamReader(blockOffset, sink, blockSize));
    if (!reader)
        return reader;
    reader->m_blockBuffer = static_cast<uint8_t*>(Heap::alloc(blockSize));
    reader->m_input = Ref<DataBuffer>(new DataBuffer());
    if (!reader->m_blockBuffer || !reader->m_input)
        return Ref<BlockStreamReader>();
    return reader;
}

// The block buffer and the chunk arithmetic are tied to the size taken at creation, so only a sink
// of equal block size fits. A block that the old sink refused is offered to the new one.
bool BlockStreamReader::setSink(Ref<BlockSink> sink)
{
    if (!sink || sink->blockSize() != m_blockSize)
        return false;
    m_sink = sink;
    return true;
}

uint32_t BlockStreamReader::write(void const* source, uint32_t count)
{
    m_input->data = static_cast<uint8_t*>(const_cast<void*>(source));
    m_input->position = 0;
    m_input->length = count;
    uint32_t taken = parse(*m_input, count);
    // The caller's memory is lent for this call only, so no pointer to it is kept.
    m_input->data = nullptr;
    m_input->length = 0;
    return taken;
}

uint32_t BlockStreamReader::feed(Ref<DataBuffer> data)
{
    if (!data || data->position >= data->length)
        return 0;
    return parse(*data, data->length - data->position);
}

// The source must be an object held by a Ref, because the sink receives a Ref made from its
// address. length is what remains to be taken, and total - length is the result of an early
// return.
uint32_t BlockStreamReader::parse(DataBuffer& source, uint32_t length)
{
    if (length == 0 || m_stopped)
        return 0;
    uint32_t const bs = m_blockSize;
    uint32_t const total = length;
    while (length > 0) {
        switch (m_state) {
        case stateHeader: {
            // After 10 bytes in one call, the next call takes at most the 12 still missing.
            uint32_t take = smaller(BlockGroupHeader::size - m_got, length);
            source.read(m_header + m_got, take);
            m_got += take;
            length -= take;
            if (m_got < BlockGroupHeader::size)
                break;
            if (!BlockGroupHeader::isValid(m_header)) {
                m_stopped = true;
                return 0;
            }
            uint64_t first = BlockGroupHeader::firstBlock(m_header);
            // m_state alone records the end. Bytes behind the header are not taken: 30 bytes that
            // start with an end header return 22.
            if (first == BlockGroupHeader::endMark) {
                m_state = stateEnd;
                break;
            }
            m_currentBlock = first;
            m_got = 0;
            m_blockFill = 0;
            m_groupBlocks = 0;
            m_state = stateCount;
            break;
        }
        case stateCount: {
            uint32_t take = smaller(4 - m_got, length);
            source.read(m_countBytes + m_got, take);
            m_got += take;
            length -= take;
            if (m_got < 4)
                break;
            // No count reaches these bytes (a group holds at most 0x10000 blocks):
            // they start the next group header.
            if (Mem::equal(m_countBytes, "BLOC", 4)) {
                // m_got stays 4, so the header state adds the other 18 bytes behind these.
                Mem::copy(m_countBytes, m_header, 4);
                m_state = stateHeader;
                break;
            }
            m_count = ByteOrder::readLe32(m_countBytes);
            // The subtraction cannot wrap, as m_groupBlocks never passes the maximum. With 0xFF00
            // blocks announced, a count of 0x100 still fits and 0x101 stops the reader.
            if (m_count > BlockGroupHeader::maxBlocks - m_groupBlocks) {
                m_stopped = true;
                return 0;
            }
            m_groupBlocks += m_count;
            m_got = 0;
            m_chunkDone = 0;
            m_state = stateData;
            break;
        }
        case stateData: {
            // Tested before any data is read, so a chunk of count 0 leads straight to the next
            // count. The product needs 64 bits: 0x10000 blocks of 0x10000 bytes already exceed 32.
            if (m_chunkDone == uint64_t(m_count) * bs) {
                m_state = stateCount;
                break;
            }
            if (m_blockFill == 0 && length >= bs) {
                // A whole block in the caller's bytes: the sink reads it from there.
                uint32_t before = source.position;
                if (!m_sink->put(m_blockOffset + m_currentBlock, Ref<InStrm>(&source)))
                    return total - length;
                // Moves exactly one block on, however many bytes the sink read.
                source.position = before + bs;
                length -= bs;
            } else {
                // With a refused block still held, this is 0 and the block is offered again
                // without touching new bytes. That takes a call with at least one byte, since an
                // empty one returns at the top.
                uint32_t take = smaller(bs - m_blockFill, length);
                source.read(m_blockBuffer + m_blockFill, take);
                m_blockFill += take;
                length -= take;
                if (m_blockFill < bs)
                    break;
                Ref<DataBuffer> block(new DataBuffer(m_blockBuffer, bs));
                // A refused block stays buffered and is offered again next time.
                if (!block || !m_sink->put(m_blockOffset + m_currentBlock, Ref<InStrm>(block)))
                    return total - length;
                m_blockFill = 0;
            }
            m_chunkDone += bs;
            ++m_currentBlock;
            break;
        }
        case stateEnd:
        default:
            return total - length;
        }
    }
    return total;
}
