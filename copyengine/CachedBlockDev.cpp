#include "copyengine/CachedBlockDev.h"

#include "copyengine/LogLines.h"
#include "copyengine/SharedTransfer.h"
#include "platform/hostcall/CopyCount.h"
#include "runtime/Assert.h"
#include "runtime/Mem.h"

CachedBlockDev::CachedBlockDev(Ref<BlockDev> const& inner, bool writable, Ref<PMemWindow> const& window,
                               uint32_t blockSize)
    : m_inner(inner)
    , m_writable(writable)
    , m_window(window)
    , m_blockSize(blockSize)
    , m_bufferBlocks(window->size() / blockSize)
{
    m_inner->attach(window->inner());
}

CachedBlockDev::~CachedBlockDev()
{
    close();
}

bool CachedBlockDev::close()
{
    if (m_closed)
        return !m_dirty;
    bool const written = writeBack();
    if (!written)
        logBlocks(LogLevel::Error, "CachedBlockDev: write back failed, blocks lost from ", m_cachedStart,
                  m_cachedCount);
    m_inner->attach(Ref<PMem>());
    m_closed = true;
    return written;
}

Ref<CachedBlockDev> CachedBlockDev::create(Ref<BlockDev> inner, bool writable, Ref<PMemWindow> window)
{
    if (!inner || !window || !window->inner())
        return Ref<CachedBlockDev>();
    uint32_t const blockSize = inner->blockSize();
    if (blockSize == 0 || window->size() < blockSize)
        return Ref<CachedBlockDev>();
    return Ref<CachedBlockDev>(new CachedBlockDev(inner, writable, window, blockSize));
}

bool CachedBlockDev::writeBack()
{
    if (!m_dirty)
        return true;
    if (m_closed)
        return false;
    uint32_t const written = m_inner->writeShared(m_cachedStart, m_cachedCount, m_window->offset());
    if (written != m_cachedCount)
        return false;
    m_dirty = false;
    return true;
}

bool CachedBlockDev::refill(uint32_t block)
{
    KORVANE_ASSERT(!m_dirty);
    uint32_t want = m_bufferBlocks;
    uint32_t const total = m_inner->blockCount();
    if (block < total && total - block < want)
        want = total - block;
    m_cachedStart = block;
    m_cachedCount = 0;
    if (m_closed)
        return false;
    uint32_t const got = m_inner->readShared(block, want, m_window->offset());
    m_cachedCount = got > want ? 0 : got;
    return m_cachedCount != 0;
}

uint32_t CachedBlockDev::read(uint32_t start, uint32_t count, void* buffer)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t const block = start + i;
        if (block < m_cachedStart || block - m_cachedStart >= m_cachedCount) {
            // The buffer may not be refilled over blocks that are not on the device.
            if (!writeBack() || !refill(block))
                return i;
        }
        Mem::copy(m_window->address((block - m_cachedStart) * m_blockSize), out + uint64_t(i) * m_blockSize,
                  m_blockSize);
        CopyCount::add(m_blockSize);
    }
    return count;
}

uint32_t CachedBlockDev::write(uint32_t start, uint32_t count, void const* buffer)
{
    if (!m_writable)
        return 0;
    uint8_t const* in = static_cast<uint8_t const*>(buffer);
    uint32_t const total = m_inner->blockCount();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t const block = start + i;
        // A block off the device would keep its whole run dirty for good.
        if (block >= total)
            return i;
        if (block < m_cachedStart || block - m_cachedStart > m_cachedCount || block - m_cachedStart >= m_bufferBlocks) {
            if (!writeBack())
                return i;
            m_cachedStart = block;
            m_cachedCount = 0;
        }
        uint32_t const index = block - m_cachedStart;
        Mem::copy(in + uint64_t(i) * m_blockSize, m_window->address(index * m_blockSize), m_blockSize);
        CopyCount::add(m_blockSize);
        if (index == m_cachedCount)
            ++m_cachedCount;
        m_dirty = true;
    }
    return count;
}

uint32_t CachedBlockDev::readShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    uint8_t* target = sharedTransferAddress(m_attached, byteOffset, count, m_blockSize);
    return target ? read(start, count, target) : 0;
}

uint32_t CachedBlockDev::writeShared(uint32_t start, uint32_t count, uint32_t byteOffset)
{
    uint8_t* source = sharedTransferAddress(m_attached, byteOffset, count, m_blockSize);
    return source ? write(start, count, source) : 0;
}

void CachedBlockDev::attach(Ref<PMem> const& memory)
{
    m_attached = memory;
}
BlockDev* CachedBlockDev::innerDevice()
{
    return m_inner.get();
}
uint32_t CachedBlockDev::innerBlockCount()
{
    return m_inner->blockCount();
}
