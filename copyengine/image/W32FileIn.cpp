/*
 * Reads a file piece by piece through W32FileSys handles, with one piece open at a time. The class
 * keeps its own read offset, because each read call names its position.
 */
#include "copyengine/image/W32FileIn.h"

W32FileIn::W32FileIn(Ref<W32FileSys> const& fs, Ref<String> const& path, uint32_t bufferBytes)
    : PieceFileIn(path, bufferBytes)
    , m_fs(fs)
{
}

W32FileIn::~W32FileIn()
{
    if (m_handle)
        m_fs->close(m_handle);
}

Ref<W32FileIn> W32FileIn::create(Ref<W32FileSys> fs, Ref<String> path, uint32_t bufferBytes)
{
    if (!fs || !path)
        return Ref<W32FileIn>();
    Ref<W32FileIn> made(new W32FileIn(fs, path, bufferBytes));
    if (!made || !made->isUsable())
        return Ref<W32FileIn>();
    // The result does not decide what create() returns: an empty Ref means a missing argument or
    // an unusable reader.
    made->openNextPiece();
    return made;
}

bool W32FileIn::openPiece(Ref<String> const& name)
{
    if (m_handle)
        m_fs->close(m_handle);
    // A failed open leaves the handle 0, which hasPiece() reports and the destructor skips.
    m_handle = m_fs->open(name, W32FileSys::fileKind, 0);
    m_position = 0;
    return m_handle != 0;
}

bool W32FileIn::hasPiece()
{
    return m_handle != 0;
}

uint32_t W32FileIn::readPiece(uint8_t* destination, uint32_t count)
{
    uint32_t const got = m_fs->read(m_handle, m_position, count, destination);
    m_position += got;
    return got;
}
