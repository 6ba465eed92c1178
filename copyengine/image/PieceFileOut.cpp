#include "copyengine/image/PieceFileOut.h"

#include "copyengine/image/ImageStore.h"

PieceFileOut::PieceFileOut(Ref<String> const& name, uint32_t limit, uint32_t bufferBytes)
    : m_name(name)
    , m_limit(limit)
    , m_buffer(new MemBufferStream(bufferBytes))
{
}

PieceFileOut::~PieceFileOut() = default;

void PieceFileOut::doGetBuffer(Ref<MemBufferStream>* out)
{
    m_buffer->position = 0;
    *out = m_buffer;
}

uint32_t PieceFileOut::doCommit(uint32_t count)
{
    return put(m_buffer->data, count < m_buffer->capacity ? count : m_buffer->capacity);
}

uint32_t PieceFileOut::plainWrite(void const* source, uint32_t count)
{
    if (count == 0) {
        doEof();
        return 0;
    }
    if (!source)
        return 0;
    return put(static_cast<uint8_t const*>(source), count < m_buffer->capacity ? count : m_buffer->capacity);
}

uint32_t PieceFileOut::put(uint8_t const* data, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        uint32_t const left = count - done;
        uint64_t size = hasPiece() ? pieceSize() : 0;
        // An empty piece is kept: a commit too large for any piece is spread.
        if (!hasPiece() || (size != 0 && size + left >= m_limit)) {
            closePiece();
            Ref<String> name = ImageStore::pieceName(m_name, m_pieceNumber++);
            if (!name || !openPiece(name))
                return done;
            size = 0;
        }
        if (size >= m_limit - 1)
            return done; // a piece that grew behind the stream's back
        uint32_t const room = m_limit - 1 - uint32_t(size);
        uint32_t const part = left < room ? left : room;
        uint32_t const written = writePiece(data + done, part);
        done += written;
        if (written != part)
            return done;
    }
    return done;
}

void PieceFileOut::doEof()
{
    closePiece();
}
