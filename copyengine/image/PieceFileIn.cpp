#include "copyengine/image/PieceFileIn.h"

#include "copyengine/image/ImageStore.h"
#include "platform/hostcall/CopyCount.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

PieceFileIn::PieceFileIn(Ref<String> const& name, uint32_t bufferBytes)
    : m_name(name)
    , m_raw(bufferBytes ? static_cast<uint8_t*>(Heap::alloc(bufferBytes)) : nullptr)
    , m_capacity(bufferBytes)
{
    if (m_raw)
        m_data = Ref<DataBuffer>(new DataBuffer(m_raw, 0));
}

PieceFileIn::~PieceFileIn()
{
    Heap::free(m_raw);
}

bool PieceFileIn::openNextPiece()
{
    if (m_pieceNumber == noMorePieces)
        return false;
    Ref<String> name = ImageStore::pieceName(m_name, m_pieceNumber);
    bool const opened = name && openPiece(name);
    m_pieceNumber = opened ? m_pieceNumber + 1 : noMorePieces;
    return opened;
}

void PieceFileIn::doGetData(Ref<DataBuffer>* out, uint32_t want)
{
    if (!hasPiece())
        openNextPiece();
    uint32_t const ready = m_end - m_start;
    // More is read once the bytes are used up, or for a caller that wants more
    // than are left: only then does the rest move to the start.
    bool const more = ready == 0 || (want != anyAmount && ready < want && ready < m_capacity);
    if (hasPiece() && more) {
        if (m_start > 0) {
            Mem::copy(m_raw + m_start, m_raw, ready);
            CopyCount::add(ready);
            m_start = 0;
            m_end = ready;
        }
        uint32_t got = readPiece(m_raw + m_end, m_capacity - m_end);
        // An exhausted piece, even an empty one, goes on with the next.
        while (got == 0 && openNextPiece())
            got = readPiece(m_raw + m_end, m_capacity - m_end);
        m_end += got;
    }
    m_data->data = m_raw + m_start;
    m_data->length = m_end - m_start;
    m_data->position = 0;
    *out = m_data;
}

void PieceFileIn::doConsume(uint32_t count)
{
    uint32_t const ready = m_end - m_start;
    m_start += count < ready ? count : ready;
    if (m_start == m_end) {
        m_start = 0;
        m_end = 0;
    }
}
