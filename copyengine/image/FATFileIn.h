#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatFile.h"
#include "copyengine/image/PieceFileIn.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Reads the pieces of a file of a FAT volume (see PieceFileIn); nothing is
// opened before the first getData.
class COPYENGINE_API FATFileIn : public PieceFileIn {
public:
    // Empty when the buffer cannot be had.
    static Ref<FATFileIn> create(Ref<FATVolume> volume, Ref<String> path, uint32_t bufferBytes);

    ~FATFileIn() override;

protected:
    bool openPiece(Ref<String> const& name) override;
    bool hasPiece() override;
    uint32_t readPiece(uint8_t* destination, uint32_t count) override;

private:
    FATFileIn(Ref<FATVolume> const& volume, Ref<String> const& path, uint32_t bufferBytes);

    Ref<FATVolume> m_volume;
    Ref<FatFile> m_piece;
};
