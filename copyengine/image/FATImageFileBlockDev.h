#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/fat/FATVolume.h"
#include "copyengine/fat/FatFile.h"
#include "copyengine/image/ImageFileBlockDevBase.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// An image data file on a FAT volume as a block device (see ImageFileBlockDevBase).
// Its directory must exist; the pieces are made in it as they are written.
class COPYENGINE_API FATImageFileBlockDev : public ImageFileBlockDevBase {
public:
    // Empty when pieceBytes is below one block.
    static Ref<FATImageFileBlockDev> create(Ref<FATVolume> volume, Ref<String> path, uint32_t pieceBytes,
                                            bool writable);

    ~FATImageFileBlockDev() override;

    // Closes the open piece, which puts its size in its directory entry; the next
    // transfer opens it again.
    void closePiece();

protected:
    bool openPiece(uint32_t piece, bool forWriting) override;
    uint64_t pieceSize() override;
    uint32_t readAt(uint64_t offset, uint8_t* destination, uint32_t bytes) override;
    uint32_t writeAt(uint64_t offset, uint8_t const* source, uint32_t bytes) override;
    bool extendTo(uint64_t size) override;

private:
    FATImageFileBlockDev(Ref<FATVolume> const& volume, Ref<String> const& path, uint32_t pieceBytes, bool writable);

    Ref<FATVolume> m_volume;
    Ref<FatFile> m_piece;
};
