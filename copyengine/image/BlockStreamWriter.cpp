/*
 * Produces a block stream on demand, within a byte budget. nextRun supplies runs of used blocks,
 * readBlocks fills the transfer buffer from the source, and produce puts group headers and chunk
 * counts in front of the data. The position in run, block and buffer stays in members, so each
 * call resumes where the last one stopped, even inside a block.
 */
#include "copyengine/image/BlockStreamWriter.h"

#include "copyengine/LogLines.h"
#include "copyengine/image/BlockGroupHeader.h"
#include "runtime/ByteOrder.h"
#include "runtime/Mem.h"

namespace {

uint64_t smaller(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

}

BlockStreamWriter::BlockStreamWriter(Ref<BlockDev> source, Ref<UsedExtents> extents, uint64_t blockOffset,
                                     Ref<PMem> buffer, uint32_t windowOffset, uint32_t errorMode)
    : m_errorMode(errorMode)
    , m_source(source)
    , m_extents(extents)
    , m_runFirst(noBlock)
    , m_runLast(noBlock)
    , m_current(0)
    , m_bytesInBlock(0)
    , m_countOut(false)
    , m_bufferBytes(buffer ? buffer->size() : 0)
    , m_bufferAddress(buffer ? buffer->address(0) : nullptr)
    , m_windowOffset(windowOffset)
    , m_bufferStart(noBlock)
    , m_bufferValid(0)
    , m_done(false)
    , m_blocksWritten(0)
    , m_unreadable(0)
    , m_blockOffset(blockOffset)
    , m_highestBlock(0)
    , m_buffer(buffer)
    , m_output(new MemBufferStream())
{
    // A buffer without an address counts as empty, so produce reports it and writes nothing
    // instead of using a null pointer.
    if (!m_bufferAddress)
        m_bufferBytes = 0;
}

BlockStreamWriter::~BlockStreamWriter() = default;

Ref<BlockStreamWriter> BlockStreamWriter::make(Ref<BlockDev> source, Ref<UsedExtents> extents, uint64_t blockOffset,
                                               Ref<PMem> buffer, uint32_t windowOffset, uint32_t errorMode)
{
    if (!source || !extents)
        return Ref<BlockStreamWriter>();
    Ref<BlockStreamWriter> writer(new BlockStreamWriter(source, extents, blockOffset, buffer, windowOffset, errorMode));
    if (!writer || !writer->m_output)
        return Ref<BlockStreamWriter>();
    return writer;
}

Ref<BlockStreamWriter> BlockStreamWriter::create(Ref<BlockDev> source, Ref<UsedExtents> extents, uint64_t blockOffset,
                                                 Ref<PMem> buffer, uint32_t errorMode)
{
    return make(source, extents, blockOffset, buffer, 0, errorMode);
}

// The device addresses the window's inner block and needs the offset added, while m_bufferAddress
// already belongs to the window. Both must lead to the same bytes, or zeroed blocks would land in
// the wrong place.
Ref<BlockStreamWriter> BlockStreamWriter::create(Ref<BlockDev> source, Ref<UsedExtents> extents, uint64_t blockOffset,
                                                 Ref<PMemWindow> buffer, uint32_t errorMode)
{
    return make(source, extents, blockOffset, Ref<PMem>(buffer), buffer ? buffer->offset() : 0, errorMode);
}

uint32_t BlockStreamWriter::read(void* destination, uint32_t count)
{
    m_output->reset(destination, count);
    uint32_t written = produce(Ref<OutStrm>(m_output), count);
    // Drops the pointer to the caller's memory, which is lent for this call only.
    m_output->reset(nullptr, 0);
    return written;
}

void BlockStreamWriter::zeroBlock(uint64_t block, uint32_t byteOffset, uint32_t blockSize)
{
    Mem::fill8(m_bufferAddress + byteOffset, blockSize, 0);
    // Stream blocks are 32-bit numbers: the list cannot miss one.
    if (!m_zeroed.insert(uint32_t(block), uint32_t(block), 0))
        logText(LogLevel::Error, "No memory for the list of unreadable blocks");
}

// Blocks read (a number, not the length of a readable prefix: with halving, a
// block that stays unreadable is zeroed at its place).
uint32_t BlockStreamWriter::readBlocks(uint64_t start, uint32_t count, uint32_t byteOffset, bool retry,
                                       uint32_t blockSize)
{
    // The device's block numbers are 32-bit.
    uint32_t read = m_source->readShared(uint32_t(m_blockOffset + start), count, m_windowOffset + byteOffset);
    // A larger answer would make the caller's count of missing blocks wrap.
    if (read > count)
        read = count;
    if (read == count || !retry)
        return read;
    if (count < 2) {
        zeroBlock(start, byteOffset, blockSize);
        return 0;
    }
    // Say 8 blocks from 0 are wanted and only block 5 is unreadable. The reads go 0-7, 4-7, 6-7,
    // 4-5, 5, 4, 0-3; block 5 is zeroed in its place and the result is 7.
    uint32_t half = count / 2;
    uint32_t upper = readBlocks(start + half, count - half, byteOffset + half * blockSize, true, blockSize);
    uint32_t lower = readBlocks(start, half, byteOffset, true, blockSize);
    return lower + upper;
}

// Both ends of a run belong to it, so 5 to 5 holds one block and 6 to 5 none. m_current is left to
// the caller, which must set it to m_runFirst on success.
bool BlockStreamWriter::nextRun()
{
    uint32_t run[2];
    while (m_extents->next(run)) {
        if (run[0] <= run[1]) {
            m_runFirst = run[0];
            m_runLast = run[1];
            return true;
        }
        // Holds no block: a damaged map, not a reason to stop the stream.
        Ref<CharPrinter> printer = logLine(LogLevel::Error);
        (printer << "Skipping inverted run ")->hex() << run[0];
        (printer << " - ")->hex() << run[1];
        printer->endl();
    }
    m_runFirst = noBlock;
    m_runLast = noBlock;
    return false;
}

uint32_t BlockStreamWriter::produce(Ref<OutStrm> out, uint32_t budget)
{
    if (m_done || !out)
        return 0;
    uint32_t const blockSize = m_source->blockSize();
    // Also guards the division: a device that reports block size 0 ends in the error below.
    uint32_t const bufferBlocks = blockSize ? m_bufferBytes / blockSize : 0;
    if (bufferBlocks == 0) {
        logText(LogLevel::Error, "Transfer buffer holds no block");
        return 0;
    }
    uint32_t const start = budget;

    if (!haveRun()) {
        if (nextRun())
            m_current = m_runFirst;
        if (!haveRun() && m_holdEnd) {
            m_done = true;
            return 0;
        }
        // With less than 22 bytes of budget the call returns 0 while m_done stays false, and the
        // end header waits for a larger budget.
        if (!haveRun() && budget >= BlockGroupHeader::size) {
            uint8_t header[BlockGroupHeader::size];
            BlockGroupHeader::encode(BlockGroupHeader::endMark, header);
            out->write(header, BlockGroupHeader::size);
            budget -= BlockGroupHeader::size;
            m_done = true;
        }
    }

    while (budget > 0 && haveRun()) {
        bool refilled = false;
        // A block begun (its count or some of its bytes written) is finished from
        // where it lies, even one that a refill could not read: it is then outside
        // the valid part of the buffer.
        bool const begun = m_countOut || m_bytesInBlock > 0;
        // Before the first refill m_bufferStart is noBlock, above any block number, so the first
        // block counts as outside.
        bool const outside = m_current < m_bufferStart || m_current >= m_bufferStart + m_bufferValid;
        if (outside && !begun) {
            // A refill calls for a new count, so the device is not read when 4 bytes have no room.
            if (budget < 4)
                break;
            // Never reads past the run: a buffer of 32 blocks and a run from 100 to 109 give 10.
            uint32_t wanted = uint32_t(smaller(bufferBlocks, m_runLast - m_current + 1));
            m_bufferValid = readBlocks(m_current, wanted, 0, m_errorMode == retryByHalves, blockSize);
            if (m_bufferValid < wanted) {
                uint32_t missing = wanted - m_bufferValid;
                if (m_errorMode == recordBadRanges) {
                    // If 8 blocks are wanted from 100 and 3 arrive, 103 to 107 are recorded. The
                    // next refill starts at 103; should it read nothing, 103 goes out as zeros and
                    // the one after starts at 104.
                    m_badRanges.insert(uint32_t(m_current + m_bufferValid), uint32_t(m_current + wanted - 1), 0);
                    // A refill that read nothing still gives its first block.
                    if (m_bufferValid == 0)
                        zeroBlock(m_current, 0, blockSize);
                }
                m_unreadable += missing;
            }
            m_bufferStart = m_current;
            refilled = true;
        }

        // Groups are counted from the start of the run, not from block 0: a run from 0x100 gets
        // its second header at block 0x10100.
        uint64_t const inGroup = (m_current - m_runFirst) % BlockGroupHeader::maxBlocks;
        if (!begun && inGroup == 0) {
            // Header and count go out in the same call. Nothing records a header without its
            // count, so the next call would write the header again.
            if (budget < BlockGroupHeader::size + 4)
                break;
            uint8_t header[BlockGroupHeader::size];
            BlockGroupHeader::encode(m_current, header);
            out->write(header, BlockGroupHeader::size);
            budget -= BlockGroupHeader::size;
            // From here the flag means that a count is due, even if the block was already in the
            // buffer.
            refilled = true;
        }

        // With a run from 0, a buffer of 16 blocks starting at 0xFFF8 is split by the group limit:
        // a count of 8 now, and another 8 behind the header at 0x10000.
        if (refilled) {
            // The count covers the buffer's blocks from here, within the group and
            // the run; a refill that read nothing still gives its first block.
            uint64_t count = smaller(BlockGroupHeader::maxBlocks - inGroup, m_bufferStart + m_bufferValid - m_current);
            count = smaller(count, m_runLast - m_current + 1);
            if (count == 0)
                count = 1;
            uint8_t countBytes[4];
            ByteOrder::writeLe32(countBytes, uint32_t(count));
            out->write(countBytes, 4);
            budget -= 4;
            m_countOut = true;
        }

        // The part may be 0 when header and count used up the budget; m_countOut then keeps the
        // next call from repeating the count.
        uint32_t part = blockSize - m_bytesInBlock;
        if (part > budget)
            part = budget;
        uint8_t const* from = m_bufferAddress + (m_current - m_bufferStart) * blockSize + m_bytesInBlock;
        uint32_t taken = part ? out->write(from, part) : 0;
        if (taken > part)
            taken = part;
        m_bytesInBlock += taken;
        budget -= taken;
        if (m_bytesInBlock < blockSize) {
            if (taken < part)
                break; // the stream takes no more now
            continue;
        }

        // The block is finished, so the next one may refill again. While it lies in the valid part
        // of the buffer and starts no group, it needs no count of its own.
        m_countOut = false;
        ++m_blocksWritten;
        if (m_current > m_highestBlock)
            m_highestBlock = m_current;
        ++m_current;
        m_bytesInBlock = 0;
        if (m_current > m_runLast) {
            if (nextRun())
                m_current = m_runFirst;
            else
                break; // the next call writes the end header
        }
    }
    return start - budget;
}
