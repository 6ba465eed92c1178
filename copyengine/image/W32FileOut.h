#pragma once

#include "copyengine/CopyengineApi.h"
#include "copyengine/image/PieceFileOut.h"
#include "platform/oshostfs/W32FileSys.h"
#include "runtime/Ref.h"
#include "runtime/String.h"

#include <cstdint>

// Writes a file of a host volume in pieces (see PieceFileOut); the path is a
// full host path ("C:\...").
class COPYENGINE_API W32FileOut : public PieceFileOut {
public:
    // Empty when the buffer cannot be had or the limit is below 2 bytes.
    static Ref<W32FileOut> create(Ref<W32FileSys> fs, Ref<String> path, uint32_t limit, uint32_t bufferBytes);

    ~W32FileOut() override;

protected:
    bool hasPiece() override;
    uint64_t pieceSize() override;
    bool openPiece(Ref<String> const& name) override;
    uint32_t writePiece(uint8_t const* source, uint32_t count) override;
    void closePiece() override;

private:
    W32FileOut(Ref<W32FileSys> const& fs, Ref<String> const& path, uint32_t limit, uint32_t bufferBytes);

    Ref<W32FileSys> m_fs;
    uint32_t m_handle = 0;
    uint64_t m_position = 0;
};
