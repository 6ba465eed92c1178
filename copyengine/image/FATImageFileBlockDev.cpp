/*
 * Gives an image file split into pieces on a FAT volume the storage operations its block device
 * base needs. One piece is open at a time, and its index and access mode are remembered so that
 * transfers in the same piece reuse the handle. The size, read, write and extend operations use
 * that handle unchecked, so openPiece has to succeed first.
 */
#include "copyengine/image/FATImageFileBlockDev.h"

#include "copyengine/image/ImageStore.h"
#include "runtime/HeapBuffer.h"

FATImageFileBlockDev::FATImageFileBlockDev(Ref<FATVolume> const& volume, Ref<String> const& path, uint32_t pieceBytes,
                                           bool writable)
    : ImageFileBlockDevBase(path, pieceBytes, writable, noLimit)
    , m_volume(volume)
{
}

FATImageFileBlockDev::~FATImageFileBlockDev() = default;

void FATImageFileBlockDev::closePiece()
{
    m_piece.release();
    // 0xFFFFFFFF marks that no piece is open.
    m_pieceIndex = 0xFFFFFFFF;
}

Ref<FATImageFileBlockDev> FATImageFileBlockDev::create(Ref<FATVolume> volume, Ref<String> path, uint32_t pieceBytes,
                                                       bool writable)
{
    if (!volume || !path)
        return Ref<FATImageFileBlockDev>();
    Ref<FATImageFileBlockDev> device(new FATImageFileBlockDev(volume, path, pieceBytes, writable));
    return device && device->isUsable() ? device : Ref<FATImageFileBlockDev>();
}

bool FATImageFileBlockDev::openPiece(uint32_t piece, bool forWriting)
{
    // A piece opened for writing also serves reads, but one opened for reading is opened anew
    // before a write.
    if (m_piece && m_pieceIndex == piece && (m_pieceWritable || !forWriting))
        return true;
    // The state is cleared before the new open, so a failure below leaves no piece rather than a
    // stale index.
    m_piece.release();
    m_pieceIndex = 0xFFFFFFFF;
    Ref<String> pieceName = ImageStore::pieceName(name(), piece);
    if (!pieceName)
        return false;
    uint32_t const flags = forWriting ? FileSystem::openCreate | FileSystem::openWrite : 0;
    m_piece = m_volume->openFile(pieceName, flags);
    if (!m_piece)
        return false;
    m_pieceIndex = piece;
    m_pieceWritable = forWriting;
    return true;
}

uint64_t FATImageFileBlockDev::pieceSize()
{
    return m_piece->getSize();
}

uint32_t FATImageFileBlockDev::readAt(uint64_t offset, uint8_t* destination, uint32_t bytes)
{
    m_piece->seek(int64_t(offset), false);
    // A seek that did not reach the offset counts as nothing read, instead of bytes from the wrong
    // place.
    if (m_piece->tell() != offset)
        return 0;
    return m_piece->read(destination, bytes);
}

uint32_t FATImageFileBlockDev::writeAt(uint64_t offset, uint8_t const* source, uint32_t bytes)
{
    m_piece->seek(int64_t(offset), false);
    if (m_piece->tell() != offset)
        return 0;
    return m_piece->write(source, bytes);
}

// Appends zeros from the present end up to size; a piece already that long is left alone.
bool FATImageFileBlockDev::extendTo(uint64_t size)
{
    HeapBuffer zeros(0x10000, HeapBuffer::Fill::zero);
    if (!zeros)
        return false;
    m_piece->seek(int64_t(m_piece->getSize()), false);
    for (uint64_t at = m_piece->getSize(); at < size;) {
        // Growing from 100000 to 200000 bytes writes 65536 zeros, then the remaining 34464.
        uint32_t const part = size - at < zeros.size() ? uint32_t(size - at) : zeros.size();
        uint32_t const written = m_piece->write(zeros.bytes(), part);
        at += written;
        if (written != part)
            return false;
    }
    return true;
}
