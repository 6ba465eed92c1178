/*
 * Supplies the FAT side of a piecewise file reader: the base class asks for pieces by name, and
 * this class opens them on the volume and reads from the one now open.
 */
#include "copyengine/image/FATFileIn.h"

FATFileIn::FATFileIn(Ref<FATVolume> const& volume, Ref<String> const& path, uint32_t bufferBytes)
    : PieceFileIn(path, bufferBytes)
    , m_volume(volume)
{
}

FATFileIn::~FATFileIn() = default;

Ref<FATFileIn> FATFileIn::create(Ref<FATVolume> volume, Ref<String> path, uint32_t bufferBytes)
{
    if (!volume || !path)
        return Ref<FATFileIn>();
    Ref<FATFileIn> made(new FATFileIn(volume, path, bufferBytes));
    return made && made->isUsable() ? made : Ref<FATFileIn>();
}

bool FATFileIn::openPiece(Ref<String> const& name)
{
    m_piece = m_volume->openFile(name, 0);
    return bool(m_piece);
}

bool FATFileIn::hasPiece()
{
    return bool(m_piece);
}
uint32_t FATFileIn::readPiece(uint8_t* destination, uint32_t count)
{
    // The piece is used unchecked, so openPiece must have succeeded before.
    return m_piece->read(destination, count);
}
