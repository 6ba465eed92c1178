#include "copyengine/image/PlainDataCheck.h"

#include "copyengine/LogLines.h"
#include "copyengine/image/ImageError.h"
#include "copyengine/keenmove/BlockRangeSet.h"
#include "runtime/Heap.h"
#include "runtime/HeapBuffer.h"

namespace {

constexpr uint32_t blockBytes = 512;
constexpr uint32_t noSlot = 0xFFFFFFFFu;
// Blocks read at a time for the digest alone.
constexpr uint32_t readChunkBlocks = 128;

uint32_t digestOf(uint8_t const* bytes)
{
    StreamDigest one;
    one.add(bytes, blockBytes);
    return one.value();
}

}

PlainDataCheck::PlainDataCheck(Ref<BlockDev> const& file, uint32_t blocks, uint32_t digest)
    : m_file(file)
    , m_blocks(blocks)
    , m_recorded(digest)
    , m_twice(TList<Twice>::create())
{
}

PlainDataCheck::~PlainDataCheck()
{
    Heap::free(m_blockDigests);
}

uint32_t PlainDataCheck::onChunkRead(KeenmoveJob& job, uint32_t start, uint32_t count, uint8_t const* bytes, bool last)
{
    if (!m_planned) {
        m_planned = true;
        if (!findTwiceRead(job.plannedRanges()))
            return damaged("Image data read twice beyond what can be checked");
    }
    uint64_t const end = uint64_t(start) + count;
    if (end > m_blocks)
        return damaged("Image data read past its end");
    // What the copy read before must not have changed since.
    uint32_t const again = end < m_next ? count : (start < m_next ? m_next - start : 0);
    if (!checkAgain(start, bytes, again))
        return damaged("Image data changed while it was restored");
    if (start > m_next && !readUpTo(start))
        return damaged("Image data could not be read");
    take(start + again, bytes + uint64_t(again) * blockBytes, count - again);
    if (!last)
        return 0;
    if (!readUpTo(m_blocks))
        return damaged("Image data could not be read");
    if (m_digest.value() != m_recorded) {
        logHex(LogLevel::Error, "Digest recorded: ", m_recorded);
        logHex(LogLevel::Error, "Digest found: ", m_digest.value());
        return damaged("Image stream data damaged");
    }
    return 0;
}

bool PlainDataCheck::findTwiceRead(BlockRangeSet const& plan)
{
    if (!m_twice)
        return false;
    // The ranges come in the copy's order, by first block: what a range covers
    // below the end of those before it is read a second time. The stretches so
    // found come by first block too; touching ones are joined.
    uint64_t end = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < plan.count(); ++i) {
        BlockRange const range = plan.get(i);
        uint64_t const first = range.first;
        uint64_t const stop = uint64_t(range.last) + 1;
        if (first < end) {
            uint64_t const twiceEnd = stop < end ? stop : end;
            uint32_t const held = m_twice->count();
            Twice last = m_twice->get(held - 1);
            uint64_t const lastEnd = held ? uint64_t(last.first) + last.count : 0;
            if (held && first <= lastEnd) {
                if (twiceEnd > lastEnd) {
                    total += twiceEnd - lastEnd;
                    last.count = uint32_t(twiceEnd - last.first);
                    m_twice->del(held - 1);
                    if (!m_twice->ins(held - 1, last))
                        return false;
                }
            } else {
                total += twiceEnd - first;
                if (!m_twice->ins(held, Twice { uint32_t(first), uint32_t(twiceEnd - first) }))
                    return false;
            }
            if (total > maxTwiceRead)
                return false;
        }
        end = stop > end ? stop : end;
    }
    if (total == 0)
        return true;
    m_blockDigests = static_cast<uint32_t*>(Heap::alloc(uint32_t(total) * uint32_t(sizeof(uint32_t))));
    return m_blockDigests != nullptr;
}

uint32_t PlainDataCheck::slotOf(uint32_t block) const
{
    Twice const* const twice = m_twice ? m_twice->items() : nullptr;
    uint32_t slot = 0;
    for (uint32_t i = 0; twice && i < m_twice->count(); ++i) {
        if (block >= twice[i].first && block - twice[i].first < twice[i].count)
            return slot + (block - twice[i].first);
        slot += twice[i].count;
    }
    return noSlot;
}

void PlainDataCheck::take(uint32_t block, uint8_t const* bytes, uint32_t count)
{
    if (count == 0)
        return;
    m_digest.add(bytes, count * blockBytes);
    for (uint32_t i = 0; m_blockDigests && i < count; ++i) {
        uint32_t const slot = slotOf(block + i);
        if (slot != noSlot)
            m_blockDigests[slot] = digestOf(bytes + uint64_t(i) * blockBytes);
    }
    m_next = block + count;
}

bool PlainDataCheck::checkAgain(uint32_t block, uint8_t const* bytes, uint32_t count) const
{
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t const slot = slotOf(block + i);
        if (slot == noSlot || !m_blockDigests || m_blockDigests[slot] != digestOf(bytes + uint64_t(i) * blockBytes))
            return false;
    }
    return true;
}

bool PlainDataCheck::readUpTo(uint32_t end)
{
    HeapBuffer chunk(blockBytes, readChunkBlocks);
    if (!chunk)
        return false;
    while (m_next < end) {
        uint32_t const n = end - m_next < readChunkBlocks ? end - m_next : readChunkBlocks;
        if (m_file->read(m_next, n, chunk.bytes()) != n)
            return false;
        take(m_next, chunk.bytes(), n);
    }
    return true;
}

uint32_t PlainDataCheck::damaged(char const* why)
{
    logText(LogLevel::Error, why);
    logText(LogLevel::Error, "Image is damaged or incomplete");
    return ImageError::Damaged;
}
