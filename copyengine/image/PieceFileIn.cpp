#include "copyengine/image/PieceFileIn.h"

#include "copyengine/image/ImageStore.h"
#include "platform/hostcall/CopyCount.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

PieceFileIn::PieceFileIn(Ref<String> const& name)
    : m_name(name)
    , m_raw(static_cast<uint8_t*>(Heap::alloc(ImageStore::bufferBytes)))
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
    uint32_t const length = m_data->length;
    if (hasPiece() && length < ImageStore::bufferBytes) {
        uint32_t got = readPiece(m_raw + length, ImageStore::bufferBytes - length);
        // An exhausted piece, even an empty one, goes on with the next.
        while (got == 0 && openNextPiece())
            got = readPiece(m_raw + length, ImageStore::bufferBytes - length);
        m_data->length = length + got;
    }
    m_data->data = m_raw;
    m_data->position = 0;
    *out = m_data;
}

void PieceFileIn::doConsume(uint32_t count)
{
    uint32_t const length = m_data->length;
    if (count > length)
        count = length;
    if (count < length) {
        Mem::copy(m_raw + count, m_raw, length - count);
        CopyCount::add(length - count);
    }
    m_data->length = length - count;
    m_data->position = 0;
}
