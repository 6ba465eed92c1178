#include "copyengine/ntfs/NtfsBitmap.h"

#include "copyengine/LogLines.h"
#include "runtime/ByteOrder.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

Ref<NtfsBitmap> NtfsBitmap::create(Ref<NtfsStream> const& stream, uint32_t pieceBytes)
{
    // Whole words in every piece.
    if (!stream || pieceBytes == 0 || pieceBytes % 4 != 0)
        return Ref<NtfsBitmap>();
    uint8_t* piece = static_cast<uint8_t*>(Heap::alloc(pieceBytes));
    if (!piece)
        return Ref<NtfsBitmap>();
    Ref<NtfsBitmap> bitmap(new NtfsBitmap(stream, pieceBytes, piece));
    if (!bitmap)
        Heap::free(piece);
    return bitmap;
}

NtfsBitmap::NtfsBitmap(Ref<NtfsStream> const& stream, uint32_t pieceBytes, uint8_t* piece)
    : m_stream(stream)
    , m_pieceBytes(pieceBytes)
    , m_pieceBits(uint64_t(pieceBytes) * 8)
    , m_piece(piece)
{
    uint64_t const size = stream->size();
    m_coveredBits = size > (none >> 3) ? none : size * 8;
}

NtfsBitmap::~NtfsBitmap()
{
    Heap::free(m_piece);
}

bool NtfsBitmap::loadPieceOf(uint64_t bit)
{
    if (bit >= m_coveredBits)
        return false;
    uint64_t const index = bit / m_pieceBits;
    if (index == m_pieceIndex)
        return true;
    uint64_t const start = index * m_pieceBytes;
    uint32_t got = 0;
    if (m_stream->seek(start) == start)
        got = m_stream->read(m_piece, m_pieceBytes);
    uint64_t const expected = m_coveredBits / 8 - start < m_pieceBytes ? m_coveredBits / 8 - start : m_pieceBytes;
    if (got < expected && !m_readFailureLogged) {
        logHex(LogLevel::Error, "Couldn't read $Bitmap at byte ", start + got);
        m_readFailureLogged = true;
    }
    // What could not be read counts as in use.
    Mem::fill8(m_piece + got, m_pieceBytes - got, 0xFF);
    m_pieceIndex = index;
    m_pieceWhole = got >= expected;
    return true;
}

uint32_t NtfsBitmap::word(uint32_t index) const
{
    return ByteOrder::readLe32(m_piece + 4 * index);
}

bool NtfsBitmap::isSet(uint64_t cluster)
{
    if (!loadPieceOf(cluster))
        return true;
    uint64_t const bit = cluster % m_pieceBits;
    return (m_piece[bit / 8] >> (bit % 8) & 1) != 0;
}

uint64_t NtfsBitmap::scan(uint64_t from, uint64_t limit, bool wantSet)
{
    uint64_t bit = from;
    while (bit < limit) {
        if (!loadPieceOf(bit))
            return wantSet ? bit : limit; // beyond the bitmap every bit is set
        uint64_t const pieceStart = bit - bit % m_pieceBits;
        uint32_t const words = m_pieceBytes / 4;
        uint32_t index = uint32_t((bit - pieceStart) / 32);
        // Bits below `bit` in its first word do not count.
        uint32_t mask = ~0u << (bit % 32);
        for (; index < words; ++index, mask = ~0u) {
            uint32_t const bits = (wantSet ? word(index) : ~word(index)) & mask;
            if (bits != 0) {
                uint64_t const found = pieceStart + uint64_t(index) * 32 + __builtin_ctz(bits);
                return found < limit ? found : limit;
            }
            if (pieceStart + uint64_t(index + 1) * 32 >= limit)
                return limit;
        }
        bit = pieceStart + m_pieceBits;
    }
    return limit;
}

uint64_t NtfsBitmap::nextSet(uint64_t from, uint64_t limit)
{
    return scan(from, limit, true);
}

uint64_t NtfsBitmap::nextClear(uint64_t from, uint64_t limit)
{
    return scan(from, limit, false);
}

uint64_t NtfsBitmap::countSet(uint64_t limit)
{
    uint64_t count = 0;
    uint64_t bit = 0;
    while (bit < limit) {
        if (!loadPieceOf(bit))
            return count + (limit - bit);
        uint64_t const pieceStart = bit;
        uint64_t const pieceEnd = limit - pieceStart < m_pieceBits ? limit : pieceStart + m_pieceBits;
        uint32_t const fullWords = uint32_t((pieceEnd - pieceStart) / 32);
        for (uint32_t index = 0; index < fullWords; ++index)
            count += __builtin_popcount(word(index));
        uint32_t const tailBits = uint32_t((pieceEnd - pieceStart) % 32);
        if (tailBits != 0)
            count += __builtin_popcount(word(fullWords) & ((1u << tailBits) - 1));
        bit = pieceEnd;
    }
    return count;
}

uint64_t NtfsBitmap::highestSet(uint64_t limit)
{
    if (limit == 0)
        return none;
    if (limit > m_coveredBits)
        return limit - 1;
    uint64_t bit = limit - 1;
    for (;;) {
        loadPieceOf(bit);
        uint64_t const pieceStart = bit - bit % m_pieceBits;
        int64_t index = int64_t((bit - pieceStart) / 32);
        // Bits above `bit` in its first word do not count.
        uint32_t mask = (bit % 32) == 31 ? ~0u : (1u << (bit % 32 + 1)) - 1;
        for (; index >= 0; --index, mask = ~0u) {
            uint32_t const bits = word(uint32_t(index)) & mask;
            if (bits != 0)
                return pieceStart + uint64_t(index) * 32 + (31 - __builtin_clz(bits));
        }
        if (pieceStart == 0)
            return none;
        bit = pieceStart - 1;
    }
}

bool NtfsBitmap::setBits(uint64_t first, uint64_t end, bool value)
{
    if (end > m_coveredBits)
        return false;
    uint64_t bit = first;
    while (bit < end) {
        if (!loadPieceOf(bit) || !m_pieceWhole)
            return false;
        uint64_t const pieceStart = bit - bit % m_pieceBits;
        uint64_t const pieceEnd = end - pieceStart < m_pieceBits ? end : pieceStart + m_pieceBits;
        for (; bit < pieceEnd && bit % 8 != 0; ++bit)
            m_piece[(bit - pieceStart) / 8] = uint8_t(value ? m_piece[(bit - pieceStart) / 8] | 1u << (bit % 8)
                                                            : m_piece[(bit - pieceStart) / 8] & ~(1u << (bit % 8)));
        uint64_t const wholeBytes = (pieceEnd - bit) / 8;
        Mem::fill8(m_piece + (bit - pieceStart) / 8, uint32_t(wholeBytes), value ? 0xFF : 0x00);
        bit += wholeBytes * 8;
        for (; bit < pieceEnd; ++bit)
            m_piece[(bit - pieceStart) / 8] = uint8_t(value ? m_piece[(bit - pieceStart) / 8] | 1u << (bit % 8)
                                                            : m_piece[(bit - pieceStart) / 8] & ~(1u << (bit % 8)));
        uint64_t const start = pieceStart / 8;
        uint64_t const bytes = m_coveredBits / 8 - start < m_pieceBytes ? m_coveredBits / 8 - start : m_pieceBytes;
        if (m_stream->seek(start) != start || m_stream->write(m_piece, uint32_t(bytes)) != bytes) {
            m_pieceIndex = none;
            return false;
        }
    }
    return true;
}

uint64_t NtfsBitmap::findClear(uint64_t count, uint64_t from, uint64_t limit)
{
    uint64_t candidate = nextClear(from, limit);
    while (candidate < limit && limit - candidate >= count) {
        uint64_t const used = nextSet(candidate, candidate + count);
        if (used == candidate + count)
            return candidate;
        candidate = nextClear(used, limit);
    }
    return limit;
}
