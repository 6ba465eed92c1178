#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatFile.h"
#include "copyengine/image/PieceFileOut.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Writes a file of a FAT volume in pieces (see PieceFileOut).
class COPYENGINE_API FATFileOut : public PieceFileOut {
public:
    // Empty when the buffer cannot be had or the limit is below 2 bytes.
    static Ref<FATFileOut> create(Ref<FATVolume> volume, Ref<String> path, uint32_t limit, uint32_t bufferBytes);

    ~FATFileOut() override;

protected:
    bool hasPiece() override;
    uint64_t pieceSize() override;
    bool openPiece(Ref<String> const& name) override;
    uint32_t writePiece(uint8_t const* source, uint32_t count) override;
    void closePiece() override;

private:
    FATFileOut(Ref<FATVolume> const& volume, Ref<String> const& path, uint32_t limit, uint32_t bufferBytes);

    Ref<FATVolume> m_volume;
    Ref<FatFile> m_piece;
};
