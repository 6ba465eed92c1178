/*
 * Supplies the FAT side of a piecewise file writer. The base class names the pieces and gets the
 * storage operations from here, all of which work on the single open piece in m_piece. Size and
 * write calls need an open piece, which hasPiece reports.
 */
#include "copyengine/image/FATFileOut.h"

FATFileOut::FATFileOut(Ref<FATVolume> const& volume, Ref<String> const& path, uint32_t limit, uint32_t bufferBytes)
    : PieceFileOut(path, limit, bufferBytes)
    , m_volume(volume)
{
}

FATFileOut::~FATFileOut() = default;

Ref<FATFileOut> FATFileOut::create(Ref<FATVolume> volume, Ref<String> path, uint32_t limit, uint32_t bufferBytes)
{
    if (!volume || !path)
        return Ref<FATFileOut>();
    Ref<FATFileOut> made(new FATFileOut(volume, path, limit, bufferBytes));
    return made && made->isUsable() ? made : Ref<FATFileOut>();
}

bool FATFileOut::hasPiece()
{
    return bool(m_piece);
}
uint64_t FATFileOut::pieceSize()
{
    return m_piece->getSize();
}
uint32_t FATFileOut::writePiece(uint8_t const* source, uint32_t count)
{
    return m_piece->write(source, count);
}
void FATFileOut::closePiece()
{
    m_piece.release();
}

bool FATFileOut::openPiece(Ref<String> const& name)
{
    // The new handle replaces the old one; when the open fails m_piece stays empty and hasPiece
    // answers false.
    m_piece = m_volume->openFile(name, FileSystem::openCreate | FileSystem::openWrite);
    if (!m_piece)
        return false;
    // A piece left from an earlier file of that name starts empty.
    m_piece->seek(0, false);
    m_piece->truncate();
    return true;
}
