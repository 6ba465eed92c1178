#include "copyengine/image/FATFileIn.h"

#include "copyengine/image/ImageStore.h"
#include "runtime/Heap.h"
#include "runtime/Mem.h"

FATFileIn::FATFileIn(Ref<FATVolume> const& volume, Ref<String> const& path, uint8_t* raw,
                     Ref<DataBuffer> const& data)
    : m_name(path)
    , m_volume(volume)
    , m_data(data)
    , m_raw(raw)
{
}

FATFileIn::~FATFileIn()
{
    m_piece.release();
    Heap::free(m_raw);
}

Ref<FATFileIn> FATFileIn::create(Ref<FATVolume> volume, Ref<String> path)
{
    if (!volume || !path)
        return Ref<FATFileIn>();
    uint8_t* raw = static_cast<uint8_t*>(Heap::alloc(ImageStore::bufferBytes));
    Ref<DataBuffer> data(new DataBuffer(raw, 0));
    Ref<FATFileIn> made = raw && data ? Ref<FATFileIn>(new FATFileIn(volume, path, raw, data)) : Ref<FATFileIn>();
    if (!made)
        Heap::free(raw);
    return made;
}

bool FATFileIn::openNextPiece()
{
    if (m_pieceNumber == noMorePieces)
        return false;
    m_piece.release();
    Ref<String> name = ImageStore::pieceName(m_name, m_pieceNumber);
    m_piece = name ? m_volume->openFile(name, 0) : Ref<FatFile>();
    m_pieceNumber = m_piece ? m_pieceNumber + 1 : noMorePieces;
    return bool(m_piece);
}

uint32_t FATFileIn::readPiece()
{
    uint32_t const length = m_data->length;
    return m_piece->read(m_raw + length, ImageStore::bufferBytes - length);
}

void FATFileIn::doGetData(Ref<DataBuffer>* out, uint32_t want)
{
    if (!m_piece)
        openNextPiece();
    if (m_piece && m_data->length < ImageStore::bufferBytes) {
        uint32_t got = readPiece();
        // An exhausted piece, even an empty one, goes on with the next.
        while (got == 0 && openNextPiece())
            got = readPiece();
        m_data->length += got;
    }
    m_data->data = m_raw;
    m_data->position = 0;
    *out = m_data;
}

void FATFileIn::doConsume(uint32_t count)
{
    uint32_t const length = m_data->length;
    if (count > length)
        count = length;
    if (count < length)
        Mem::copy(m_raw + count, m_raw, length - count);
    m_data->length = length - count;
    m_data->position = 0;
}
