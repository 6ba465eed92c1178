#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/ImageFileBlockDevBase.h"
#include "platform/oshostfs/W32FileSys.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// An image data file on a host volume as a block device (see
// ImageFileBlockDevBase); the path is a full host path ("C:\..."). A write makes
// the missing directories of a piece and the piece itself. Blocks at or beyond
// limitBlocks are neither read nor written.
class COPYENGINE_API W32ImageFileBlockDev : public ImageFileBlockDevBase {
public:
    // Empty when pieceBytes is below one block.
    static Ref<W32ImageFileBlockDev> create(Ref<W32FileSys> fs, Ref<String> path, uint64_t pieceBytes, bool writable,
                                            uint64_t limitBlocks);

    ~W32ImageFileBlockDev() override;

protected:
    bool openPiece(uint32_t piece, bool forWriting) override;
    uint64_t pieceSize() override;
    uint32_t readAt(uint64_t offset, uint8_t* destination, uint32_t bytes) override;
    uint32_t writeAt(uint64_t offset, uint8_t const* source, uint32_t bytes) override;
    bool extendTo(uint64_t size) override;

private:
    W32ImageFileBlockDev(Ref<W32FileSys> const& fs, Ref<String> const& path, uint64_t pieceBytes, bool writable,
                         uint64_t limitBlocks);
    void closePiece();
    // Makes every directory on the way to the piece, then the piece.
    void makePiece(Ref<String> const& pieceName);

    Ref<W32FileSys> m_fs;
    uint32_t m_handle = 0;
};
