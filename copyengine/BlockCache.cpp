/*
 * Serves byte-sized reads and writes through one buffer laid over consecutive blocks of a device.
 * read() and write() cut a transfer into pieces of one block each, let reach() place the window,
 * call refill() where the block is not loaded, and copy. m_filled and m_dirty count bytes from the
 * window's start, and m_dirty never exceeds m_filled. Changed data goes out before the window
 * moves.
 */
#include "copyengine/BlockCache.h"

#include "copyengine/LogLines.h"
#include "platform/hostcall/CopyCount.h"
#include "runtime/Assert.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

namespace {

// The part of a transfer that lies in one block: the block, the offset in it and
// the bytes there.
struct Piece {
    uint32_t block;
    uint32_t offset;
    uint32_t bytes;
};

// With 512-byte blocks, first block 10, offset 1000 and 100 bytes left, this gives block 11,
// offset 488, 24 bytes; the caller's next round gets block 12, offset 0, 76 bytes.
Piece pieceAt(uint32_t blockSize, uint32_t firstBlock, uint32_t byteOffset, uint32_t bytesLeft)
{
    uint32_t const offset = byteOffset % blockSize;
    uint32_t const room = blockSize - offset;
    return Piece { firstBlock + byteOffset / blockSize, offset, room < bytesLeft ? room : bytesLeft };
}

}

BlockCache::BlockCache(Ref<BlockDev> const& device, uint8_t* buffer, uint32_t blockSize)
    : m_device(device)
    , m_buffer(buffer)
    , m_blockSize(blockSize)
    , m_windowBlocks(windowBytes / blockSize)
{
}

BlockCache::~BlockCache()
{
    // The result is dropped here, so an owner that must know of a failure calls writeBack()
    // beforehand.
    writeBack();
    Heap::free(m_buffer);
}

Ref<BlockCache> BlockCache::create(Ref<BlockDev> device)
{
    uint32_t const blockSize = device->blockSize();
    // The constructor divides by the block size, and a block larger than the buffer would give a
    // window of no blocks.
    if (blockSize == 0 || blockSize > windowBytes)
        return Ref<BlockCache>();
    auto* buffer = static_cast<uint8_t*>(Heap::alloc(windowBytes));
    if (!buffer)
        return Ref<BlockCache>();
    Ref<BlockCache> cache(new BlockCache(device, buffer, blockSize));
    if (!cache)
        Heap::free(buffer);
    return cache;
}

bool BlockCache::writeBack()
{
    if (m_dirty == 0)
        return true;
    KORVANE_ASSERT(m_dirty <= m_filled);
    // Rounds up to whole blocks: 700 dirty bytes in 512-byte blocks write 2. On failure m_dirty
    // stays, so a later call tries again.
    uint32_t const count = (m_dirty + m_blockSize - 1) / m_blockSize;
    if (m_device->write(m_windowFirst, count, m_buffer) != count) {
        logBlocks(LogLevel::Error, "Unable to write back block ", m_windowFirst, count);
        return false;
    }
    m_dirty = 0;
    return true;
}

bool BlockCache::moveTo(uint32_t block)
{
    // Must come first, because writeBack() still needs the old m_windowFirst.
    if (!writeBack())
        return false;
    m_windowFirst = block;
    m_filled = 0;
    return true;
}

bool BlockCache::reach(uint32_t block)
{
    if (block >= m_device->blockCount())
        return false;
    // A window of 128 blocks at 100 covers 100 to 227. Comparing the difference avoids a sum that
    // could overflow.
    if (m_windowFirst != empty && block >= m_windowFirst && block - m_windowFirst < m_windowBlocks)
        return true;
    return moveTo(block);
}

bool BlockCache::refill(uint32_t neededEnd)
{
    // Loading goes on behind the blocks already held, so changes not yet written back are not
    // overwritten.
    uint32_t const loaded = m_filled / m_blockSize;
    uint32_t const start = m_windowFirst + loaded;
    uint32_t const blockCount = m_device->blockCount();
    if (start >= blockCount || neededEnd <= loaded)
        return neededEnd <= loaded;
    uint32_t count = m_windowBlocks - loaded;
    if (count > blockCount - start)
        count = blockCount - start;
    if (m_device->read(start, count, m_buffer + m_filled) == count) {
        m_filled += count * m_blockSize;
        return true;
    }
    // A bad block further on must not fail the blocks wanted now.
    count = neededEnd - loaded;
    if (m_device->read(start, count, m_buffer + m_filled) != count)
        return false;
    m_filled += count * m_blockSize;
    return true;
}

uint32_t BlockCache::read(uint32_t block, uint32_t offset, void* destination, uint32_t length)
{
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t done = 0;
    while (done < length) {
        Piece const piece = pieceAt(m_blockSize, block, offset + done, length - done);
        if (!reach(piece.block))
            break;
        uint32_t const index = piece.block - m_windowFirst;
        uint32_t const position = index * m_blockSize + piece.offset;
        if (position + piece.bytes > m_filled && !refill(index + 1))
            break;
        Mem::copy(m_buffer + position, out + done, piece.bytes);
        CopyCount::add(piece.bytes);
        done += piece.bytes;
    }
    return done;
}

uint32_t BlockCache::write(uint32_t block, uint32_t offset, void const* source, uint32_t length)
{
    auto const* in = static_cast<uint8_t const*>(source);
    uint32_t done = 0;
    while (done < length) {
        Piece const piece = pieceAt(m_blockSize, block, offset + done, length - done);
        if (!reach(piece.block))
            break;
        uint32_t const index = piece.block - m_windowFirst;
        uint32_t const blockStart = index * m_blockSize;
        if (blockStart + m_blockSize > m_filled) {
            // A block further on goes through refill() instead, since writeBack() writes from the
            // window's start and would send out the unloaded gap.
            if (blockStart == m_filled && piece.bytes == m_blockSize) {
                // A whole block right after the known part needs no read.
                m_filled += m_blockSize;
            } else if (!refill(index + 1)) {
                break;
            }
        }
        uint32_t const end = blockStart + piece.offset + piece.bytes;
        Mem::copy(in + done, m_buffer + blockStart + piece.offset, piece.bytes);
        CopyCount::add(piece.bytes);
        // Only grows until the next write-back; a later write nearer the window's start must not
        // lower it.
        if (end > m_dirty)
            m_dirty = end;
        done += piece.bytes;
    }
    return done;
}
