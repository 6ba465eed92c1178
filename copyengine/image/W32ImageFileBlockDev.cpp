/*
 * Maps block device access to the pieces of an image data file on a host volume. One piece is open
 * at a time, and openPiece() switches between pieces; the size, read, write and extend methods
 * then work on the current handle with offsets inside that piece.
 */
#include "copyengine/image/W32ImageFileBlockDev.h"

#include "copyengine/image/ImageStore.h"

W32ImageFileBlockDev::W32ImageFileBlockDev(Ref<W32FileSys> const& fs, Ref<String> const& path, uint64_t pieceBytes,
                                           bool writable, uint64_t limitBlocks)
    : ImageFileBlockDevBase(path, pieceBytes, writable, limitBlocks)
    , m_fs(fs)
{
}

W32ImageFileBlockDev::~W32ImageFileBlockDev()
{
    closePiece();
}

Ref<W32ImageFileBlockDev> W32ImageFileBlockDev::create(Ref<W32FileSys> fs, Ref<String> path, uint64_t pieceBytes,
                                                       bool writable, uint64_t limitBlocks)
{
    if (!fs || !path)
        return Ref<W32ImageFileBlockDev>();
    Ref<W32ImageFileBlockDev> device(new W32ImageFileBlockDev(fs, path, pieceBytes, writable, limitBlocks));
    return device && device->isUsable() ? device : Ref<W32ImageFileBlockDev>();
}

void W32ImageFileBlockDev::closePiece()
{
    if (m_handle)
        m_fs->close(m_handle);
    m_handle = 0;
    // No longer names the closed piece, so the index and the handle are reset together.
    m_pieceIndex = 0xFFFFFFFF;
}

void W32ImageFileBlockDev::makePiece(Ref<String> const& pieceName)
{
    uint32_t const length = pieceName->length();
    // For "C:\img\d.dat" the first round opens "C:" and makes the directory "img", the second
    // opens "C:\img" and makes the file "d.dat".
    for (uint32_t slash = pieceName->find('\\', 0); slash < length;) {
        uint32_t const next = pieceName->find('\\', slash + 1);
        uint32_t const directory = m_fs->open(pieceName->sub(0, slash), W32FileSys::directoryKind, 1);
        if (!directory)
            return;
        uint32_t const kind = next < length ? W32FileSys::directoryKind : W32FileSys::fileKind;
        // The result is not needed: an existing entry is fine, and a directory that is still
        // missing makes the next round's open fail and ends the walk.
        m_fs->createEntry(directory, pieceName->sub(slash + 1, next - slash - 1), kind);
        m_fs->close(directory);
        slash = next;
    }
}

bool W32ImageFileBlockDev::openPiece(uint32_t piece, bool forWriting)
{
    // A piece opened for writing also serves reads, but one opened for reading has to be reopened
    // before a write.
    if (m_handle && m_pieceIndex == piece && (m_pieceWritable || !forWriting))
        return true;
    closePiece();
    Ref<String> pieceName = ImageStore::pieceName(name(), piece);
    if (!pieceName)
        return false;
    uint32_t const writable = forWriting ? 1 : 0;
    m_handle = m_fs->open(pieceName, W32FileSys::fileKind, writable);
    // Only a write makes a missing piece; a read of one fails and leaves the volume unchanged.
    if (!m_handle && forWriting) {
        makePiece(pieceName);
        m_handle = m_fs->open(pieceName, W32FileSys::fileKind, writable);
    }
    if (!m_handle)
        return false;
    m_pieceIndex = piece;
    m_pieceWritable = forWriting;
    return true;
}

uint64_t W32ImageFileBlockDev::pieceSize()
{
    uint64_t const size = m_fs->size(m_handle);
    // A failed size query counts as an empty piece.
    return size == ~uint64_t(0) ? 0 : size;
}

uint32_t W32ImageFileBlockDev::readAt(uint64_t offset, uint8_t* destination, uint32_t bytes)
{
    uint32_t done = 0;
    // Short reads are continued, so a result below the requested bytes means that a read returned
    // 0.
    while (done < bytes) {
        uint32_t const got = m_fs->read(m_handle, offset + done, bytes - done, destination + done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

uint32_t W32ImageFileBlockDev::writeAt(uint64_t offset, uint8_t const* source, uint32_t bytes)
{
    return m_fs->write(m_handle, offset, bytes, source);
}

bool W32ImageFileBlockDev::extendTo(uint64_t size)
{
    return m_fs->setSize(m_handle, size);
}
