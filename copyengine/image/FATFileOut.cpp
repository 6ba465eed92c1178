#include "copyengine/image/FATFileOut.h"

#include "copyengine/image/ImageStore.h"

FATFileOut::FATFileOut(Ref<FATVolume> const& volume, Ref<String> const& path, uint32_t limit,
                       Ref<MemBufferStream> const& buffer)
    : m_name(path)
    , m_volume(volume)
    , m_limit(limit)
    , m_buffer(buffer)
{
}

FATFileOut::~FATFileOut() = default;

Ref<FATFileOut> FATFileOut::create(Ref<FATVolume> volume, Ref<String> path, uint32_t limit)
{
    if (!volume || !path || limit < 2)
        return Ref<FATFileOut>();
    Ref<MemBufferStream> buffer(new MemBufferStream(ImageStore::bufferBytes));
    if (!buffer || buffer->capacity != ImageStore::bufferBytes)
        return Ref<FATFileOut>();
    return Ref<FATFileOut>(new FATFileOut(volume, path, limit, buffer));
}

void FATFileOut::doGetBuffer(Ref<MemBufferStream>* out)
{
    m_buffer->position = 0;
    *out = m_buffer;
}

bool FATFileOut::openNextPiece()
{
    m_piece.release();
    Ref<String> name = ImageStore::pieceName(m_name, m_pieceNumber++);
    if (!name)
        return false;
    m_piece = m_volume->openFile(name, FileSystem::openCreate | FileSystem::openWrite);
    if (!m_piece)
        return false;
    // A piece left from an earlier file of that name starts empty.
    m_piece->seek(0, false);
    m_piece->truncate();
    return true;
}

uint32_t FATFileOut::doCommit(uint32_t count)
{
    if (count > m_buffer->capacity)
        count = m_buffer->capacity;
    uint32_t done = 0;
    while (done < count) {
        uint32_t const left = count - done;
        uint64_t size = m_piece ? m_piece->getSize() : 0;
        // An empty piece is kept: a commit too large for any piece is spread.
        if (!m_piece || (size != 0 && size + left >= m_limit)) {
            if (!openNextPiece())
                return done;
            size = 0;
        }
        uint32_t const room = m_limit - 1 - uint32_t(size);
        uint32_t const part = left < room ? left : room;
        uint32_t const written = m_piece->write(m_buffer->data + done, part);
        done += written;
        if (written != part)
            return done;
    }
    return done;
}

void FATFileOut::doEof()
{
    m_piece.release();
}
