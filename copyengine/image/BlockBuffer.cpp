/*
 * Collects blocks in one stretch of memory and lends them out again without copying. put appends
 * at the fill position, while next and takeRun advance one shared read position behind it. Neither
 * position wraps, so a full buffer refuses blocks until reset, even when all of them were handed
 * out.
 */
#include "copyengine/image/BlockBuffer.h"

#include "copyengine/image/ImageRecords.h"
#include "runtime/Assert.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

BlockBuffer::BlockBuffer(uint8_t* memory, bool owned, uint32_t blockSize, uint32_t entryCount)
    : m_memory(memory)
    , m_owned(owned)
    , m_blockSize(blockSize)
    , m_entryCount(entryCount)
    , m_blocks(nullptr)
    , m_fill(0)
    , m_read(0)
{
}

BlockBuffer::~BlockBuffer()
{
    Heap::free(m_blocks);
    if (m_owned)
        Heap::free(m_memory);
}

Ref<BlockBuffer> BlockBuffer::make(uint8_t* memory, bool owned, uint32_t bytes, uint32_t blockSize)
{
    // Rounds down: 10000 bytes with blocks of 4096 give 2 entries and leave 1808 bytes unused.
    // Null memory gives no entries, so every put is refused.
    uint32_t entryCount = memory ? bytes / blockSize : 0;
    Ref<BlockBuffer> buffer(new BlockBuffer(memory, owned, blockSize, entryCount));
    if (!buffer) {
        // No object exists to own the memory yet; after this point the destructor frees it, also
        // on the failures below.
        if (owned)
            Heap::free(memory);
        return buffer;
    }
    if (entryCount > 0) {
        // Keeps the 32-bit byte count of the number array from wrapping; the limit is 0x1FFFFFFF
        // entries.
        if (entryCount > 0xFFFFFFFFu / sizeof(uint64_t))
            return Ref<BlockBuffer>();
        buffer->m_blocks = static_cast<uint64_t*>(Heap::alloc(entryCount * uint32_t(sizeof(uint64_t))));
        if (!buffer->m_blocks)
            return Ref<BlockBuffer>();
    }
    return buffer;
}

Ref<BlockBuffer> BlockBuffer::create(uint32_t capacityBytes, uint32_t blockSize)
{
    if (blockSize == 0)
        return Ref<BlockBuffer>();
    uint8_t* memory = nullptr;
    if (capacityBytes > 0) {
        memory = static_cast<uint8_t*>(Heap::alloc(capacityBytes));
        if (!memory)
            return Ref<BlockBuffer>();
    }
    return make(memory, true, capacityBytes, blockSize);
}

Ref<BlockBuffer> BlockBuffer::create(void* memory, uint32_t bytes, uint32_t blockSize)
{
    if (blockSize == 0)
        return Ref<BlockBuffer>();
    return make(static_cast<uint8_t*>(memory), false, bytes, blockSize);
}

bool BlockBuffer::put(uint64_t block, Ref<InStrm> data)
{
    // Checked before any read, because a refused block must stay unread in its source.
    if (m_fill >= m_entryCount || !data)
        return false;
    uint8_t* target = entryMemory(m_fill);
    uint32_t got = ImageRecords::readFully(*data, target, m_blockSize);
    // Callers hand whole blocks; a short source leaves no stale bytes behind.
    KORVANE_ASSERT(got == m_blockSize);
    if (got < m_blockSize)
        Mem::fill8(target + got, m_blockSize - got, 0);
    m_blocks[m_fill] = block;
    ++m_fill;
    return true;
}

uint32_t BlockBuffer::blockSize()
{
    return m_blockSize;
}

// Pointers handed out earlier still point here, and later puts overwrite what they show.
void BlockBuffer::reset()
{
    m_fill = 0;
    m_read = 0;
}

bool BlockBuffer::next(Ref<DataBuffer> out, uint64_t* block)
{
    if (m_read >= m_fill || !out)
        return false;
    out->data = entryMemory(m_read);
    out->position = 0;
    out->length = m_blockSize;
    *block = m_blocks[m_read];
    ++m_read;
    return true;
}

bool BlockBuffer::peekRun(uint8_t** data, uint64_t* first, uint32_t* count)
{
    if (m_read >= m_fill)
        return false;
    // Numbers 7, 8, 9, 20 give a run of 3 and, once it is taken, a run of 1.
    uint32_t length = 1;
    while (m_read + length < m_fill && m_blocks[m_read + length] == m_blocks[m_read] + length)
        ++length;
    *data = entryMemory(m_read);
    *first = m_blocks[m_read];
    *count = length;
    return true;
}

bool BlockBuffer::takeRun(uint8_t** data, uint64_t* first, uint32_t* count)
{
    if (!peekRun(data, first, count))
        return false;
    m_read += *count;
    return true;
}
