/*
 * Writes a file's pieces through W32FileSys: openPiece() makes or empties the piece and starts at
 * offset 0, writePiece() advances the offset by what was really written, and closePiece() releases
 * the handle. A handle of 0 means that no piece is open.
 */
#include "copyengine/image/W32FileOut.h"

W32FileOut::W32FileOut(Ref<W32FileSys> const& fs, Ref<String> const& path, uint32_t limit, uint32_t bufferBytes)
    : PieceFileOut(path, limit, bufferBytes)
    , m_fs(fs)
{
}

W32FileOut::~W32FileOut()
{
    // Released here because the base destructor can no longer reach this class's override.
    closePiece();
}

Ref<W32FileOut> W32FileOut::create(Ref<W32FileSys> fs, Ref<String> path, uint32_t limit, uint32_t bufferBytes)
{
    if (!fs || !path)
        return Ref<W32FileOut>();
    Ref<W32FileOut> made(new W32FileOut(fs, path, limit, bufferBytes));
    return made && made->isUsable() ? made : Ref<W32FileOut>();
}

bool W32FileOut::hasPiece()
{
    return m_handle != 0;
}

uint64_t W32FileOut::pieceSize()
{
    uint64_t const size = m_fs->size(m_handle);
    // When the size query fails, the bytes written so far stand in for the size.
    return size == UINT64_MAX ? m_position : size;
}

void W32FileOut::closePiece()
{
    if (m_handle)
        m_fs->close(m_handle);
    m_handle = 0;
}

bool W32FileOut::openPiece(Ref<String> const& name)
{
    // Splits the path at its last backslash: "C:\img\a.dat" gives 6, so "C:\img" is opened as the
    // directory and "a.dat" is the entry made in it.
    int32_t const slash = name->isEmpty() ? -1 : name->findLast('\\', name->length() - 1);
    if (slash < 0)
        return false;
    uint32_t const directory = m_fs->open(name->sub(0, uint32_t(slash)), W32FileSys::directoryKind, 1);
    if (!directory)
        return false;
    // Fails harmlessly when the piece exists; it is emptied below.
    m_fs->createEntry(directory, name->sub(uint32_t(slash + 1)), W32FileSys::fileKind);
    m_fs->close(directory);
    m_handle = m_fs->open(name, W32FileSys::fileKind, 1);
    if (!m_handle)
        return false;
    // An existing longer piece would otherwise keep its old tail behind the new data.
    if (!m_fs->setSize(m_handle, 0)) {
        closePiece();
        return false;
    }
    m_position = 0;
    return true;
}

uint32_t W32FileOut::writePiece(uint8_t const* source, uint32_t count)
{
    uint32_t const written = m_fs->write(m_handle, m_position, count, source);
    m_position += written;
    return written;
}
