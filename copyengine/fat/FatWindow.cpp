/*
 * Holds one run of sectors in a single buffer. A request is answered from the buffer, or moves the
 * window: dirty sectors go back first, then a run starting at the requested sector is loaded. The
 * pointers handed out lead into that buffer, so they hold other data once the window moves, and a
 * change must be marked before the next request. If writing back fails, the window stays where it
 * is, because its changes exist nowhere else.
 */
#include "copyengine/fat/FatWindow.h"

#include "copyengine/LogLines.h"
#include "runtime/Assert.h"
#include "runtime/Heap.h"

FatWindow::FatWindow(Ref<BlockDev> const& device, uint8_t* buffer, uint32_t sectorSize, uint32_t windowSectors)
    : m_device(device)
    , m_buffer(buffer)
    , m_sectorSize(sectorSize)
    , m_windowSectors(windowSectors)
{
}

FatWindow::~FatWindow()
{
    // Nothing is written back here; a holder that wants its changes kept calls writeBack first.
    Heap::free(m_buffer);
}

Ref<FatWindow> FatWindow::create(Ref<BlockDev> device, uint32_t domainFirst, uint32_t domainEnd)
{
    uint32_t const sectorSize = device->blockSize();
    // The limit is 65536 bytes, the largest sector of which 16 still fit in the window.
    if (sectorSize == 0 || sectorSize > windowBytes / smallestSectors)
        return Ref<FatWindow>();
    // As large as the domain, from smallestSectors up to windowBytes.
    uint32_t windowSectors = windowBytes / sectorSize;
    uint32_t const domain = domainEnd > domainFirst ? domainEnd - domainFirst : 0;
    // With 512-byte sectors the ceiling is 2048: a domain of 9 sectors gets a window of 16, one of
    // 600 gets 600, and one of 5000 gets 2048.
    if (domain < windowSectors)
        windowSectors = domain > smallestSectors ? domain : smallestSectors;
    auto* buffer = static_cast<uint8_t*>(Heap::alloc(windowSectors * sectorSize));
    if (!buffer)
        return Ref<FatWindow>();
    Ref<FatWindow> window(new FatWindow(device, buffer, sectorSize, windowSectors));
    if (!window) {
        Heap::free(buffer);
        return window;
    }
    window->clampDomain(domainFirst, domainEnd);
    return window;
}

// On a device of 1000 blocks, [900, 1100) becomes [900, 1000), [5000, 5100) becomes the empty
// [1000, 1000), and [0, 2000) becomes [0, 1000).
void FatWindow::clampDomain(uint32_t first, uint32_t end)
{
    uint32_t const blockCount = m_device->blockCount();
    if (end < first)
        end = first;
    if (blockCount < end - first) {
        // A device smaller than the copy: everything it has.
        first = 0;
        end = blockCount;
    } else if (end > blockCount) {
        end = blockCount;
        if (first > end)
            first = end;
    }
    m_domainFirst = first;
    m_domainEnd = end;
}

bool FatWindow::setDomain(uint32_t first, uint32_t end)
{
    if (!writeBack())
        return false;
    // Forgetting the window keeps sectors of the old domain from being served, and a sector that
    // failed before may be tried again.
    m_windowFirst = empty;
    m_unreadable = empty;
    clampDomain(first, end);
    return true;
}

uint32_t FatWindow::spanFrom(uint32_t s) const
{
    // Needs s at or below m_domainEnd, or the subtraction wraps.
    uint32_t const left = m_domainEnd - s;
    return left < m_windowSectors ? left : m_windowSectors;
}

uint8_t* FatWindow::sector(uint32_t s)
{
    if (s < m_domainFirst || s >= m_domainEnd) {
        logHex(LogLevel::Error, "Request outside cache domain: ", s);
        return nullptr;
    }
    if (m_windowFirst != empty && s >= m_windowFirst && s - m_windowFirst < m_windowCount)
        return m_buffer + (s - m_windowFirst) * m_sectorSize;

    if (s == m_unreadable)
        return nullptr;
    // A dirty window that cannot be written back stays; the caller gets nothing.
    if (!writeBack())
        return nullptr;
    // Marked empty before the read, since a failed read may leave the buffer partly overwritten.
    m_windowFirst = empty;
    uint32_t span = spanFrom(s);
    // A window that starts before the known bad sector ends in front of it.
    if (m_unreadable != empty && m_unreadable > s && m_unreadable - s < span)
        span = m_unreadable - s;
    uint32_t count = span;
    if (m_device->read(s, span, m_buffer) != span) {
        logBlocks(LogLevel::Error, "Unable to cache block ", s, span);
        count = 0;
        // Keeps the readable sectors in front of the bad one. From sector 100 with 105 bad, the
        // window becomes 100 to 104; a request for 105 itself then reads nothing and records it as
        // unreadable.
        while (count < span && m_device->read(s + count, 1, m_buffer + count * m_sectorSize) == 1)
            ++count;
        if (count == 0) {
            m_unreadable = s;
            return nullptr;
        }
    }
    m_windowFirst = s;
    m_windowCount = count;
    return m_buffer;
}

void FatWindow::markDirty(uint32_t s)
{
    if (m_windowFirst == empty || s < m_windowFirst || s - m_windowFirst >= m_windowCount)
        return;
    uint32_t const index = s - m_windowFirst;
    // The dirty sectors form one range: marking 2 and then 7 gives [2, 8), so 3 to 6 are written
    // along with them.
    if (!dirty()) {
        m_dirtyFirst = index;
        m_dirtyEnd = index + 1;
        return;
    }
    if (index < m_dirtyFirst)
        m_dirtyFirst = index;
    if (index >= m_dirtyEnd)
        m_dirtyEnd = index + 1;
}

bool FatWindow::writeBack()
{
    if (!dirty())
        return true;
    KORVANE_ASSERT(m_dirtyEnd <= m_windowCount);
    uint32_t const first = m_windowFirst + m_dirtyFirst;
    uint32_t const count = m_dirtyEnd - m_dirtyFirst;
    // On failure the range is kept, so a later call tries the whole of it again.
    if (m_device->write(first, count, m_buffer + m_dirtyFirst * m_sectorSize) != count) {
        logBlocks(LogLevel::Error, "Unable to write back block ", first, count);
        return false;
    }
    m_dirtyFirst = 0;
    m_dirtyEnd = 0;
    return true;
}
