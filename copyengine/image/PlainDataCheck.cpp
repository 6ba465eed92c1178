#include "copyengine/image/PlainDataCheck.h"

#include "copyengine/LogLines.h"
#include "copyengine/image/ImageError.h"
#include "runtime/HeapBuffer.h"

namespace {

constexpr uint32_t blockBytes = 512;
// Blocks read at a time for the digest alone.
constexpr uint32_t readChunkBlocks = 128;

}

PlainDataCheck::PlainDataCheck(Ref<BlockDev> const& file, uint32_t blocks, uint32_t digest)
    : m_file(file)
    , m_blocks(blocks)
    , m_recorded(digest)
{
}

uint32_t PlainDataCheck::onChunkRead(KeenmoveJob&, uint32_t start, uint32_t count, uint8_t const* bytes, bool last)
{
    if (uint64_t(start) + count > m_blocks)
        return damaged("Image data read past its end");
    if (start < m_next)
        return damaged("Image data read twice: it cannot be checked");
    if (!readUpTo(start))
        return damaged("Image data could not be read");
    take(bytes, count);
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

void PlainDataCheck::take(uint8_t const* bytes, uint32_t count)
{
    m_digest.add(bytes, count * blockBytes);
    m_next += count;
}

bool PlainDataCheck::readUpTo(uint32_t end)
{
    if (m_next >= end)
        return true;
    HeapBuffer chunk(blockBytes, readChunkBlocks);
    if (!chunk)
        return false;
    while (m_next < end) {
        uint32_t const n = end - m_next < readChunkBlocks ? end - m_next : readChunkBlocks;
        if (m_file->read(m_next, n, chunk.bytes()) != n)
            return false;
        take(chunk.bytes(), n);
    }
    return true;
}

uint32_t PlainDataCheck::damaged(char const* why)
{
    logText(LogLevel::Error, why);
    logText(LogLevel::Error, "Image is damaged or incomplete");
    return ImageError::Damaged;
}
